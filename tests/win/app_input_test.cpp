// Hit testing: the eight targets, their rectangles at two DPIs and the
// states in which the drop area and the results line take part.
#include <gtest/gtest.h>

#include "app/draw.h"
#include "app/input.h"
#include "app/state.h"

namespace kavrimot {
namespace {

TEST(AppInput, HitTargetsFollowTheLayoutAndTheBatchState) {
  struct point {
    int x, y;  // 96-dpi units, inside the target's rectangle
    int idle;      // no failures
    int failures;  // idle after a batch with failures
    int busy;      // a batch running, the last one had failures
  };
  const point points[] = {
      {100, 60, hitLogo, hitLogo, hitLogo},
      {24, 34, hitLogo, hitLogo, hitLogo},        // the wordmark's top-left corner
      {455, 48, hitClose, hitClose, hitClose},
      {300, 350, hitDropArea, hitDropArea, hitNone},
      {467, 420, hitDropArea, hitDropArea, hitNone},  // the drop area's last pixel
      {100, 270, hitNone, hitFailures, hitNone},
      {100, 440, hitDonation, hitDonation, hitDonation},
      {300, 440, hitService, hitService, hitService},
      {100, 465, hitChannel, hitChannel, hitChannel},
      {300, 465, hitSite, hitSite, hitSite},
      {240, 440, hitNone, hitNone, hitNone},      // between the link columns
      {300, 60, hitNone, hitNone, hitNone},       // the header band
      {300, 424, hitNone, hitNone, hitNone},      // between the drop area and the links
      {300, 490, hitNone, hitNone, hitNone},      // the update notice
      {468, 350, hitNone, hitNone, hitNone},      // right edges are outside
  };
  for (int dpi : {96, 144}) {
    for (const point& p : points) {
      SCOPED_TRACE(testing::Message() << "dpi " << dpi << " at " << p.x << "," << p.y);
      appState app;
      app.dpi = dpi;
      const int x = scaled(p.x, dpi);
      const int y = scaled(p.y, dpi);
      EXPECT_EQ(hit(app, x, y), p.idle);
      app.state.succeeded = 1;
      app.state.failed = 2;
      EXPECT_EQ(hit(app, x, y), p.failures);
      app.state.busy = true;
      app.state.total = 1;
      EXPECT_EQ(hit(app, x, y), p.busy);
    }
  }
  // Each edge is scaled on its own: at 144 dpi the drop area spans pixels
  // 42 (28 units) to 701 (468 units round to 702, exclusive).
  appState app;
  app.dpi = 144;
  EXPECT_EQ(hit(app, 41, 450), hitNone);
  EXPECT_EQ(hit(app, 42, 450), hitDropArea);
  EXPECT_EQ(hit(app, 701, 450), hitDropArea);
  EXPECT_EQ(hit(app, 702, 450), hitNone);
}

}  // namespace
}  // namespace kavrimot
