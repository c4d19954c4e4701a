// Values a release build sets: the maker's server, the link buttons and the
// wordmark's address. The defaults use the reserved "example" domain, so a
// build without the maker's values contacts nobody. A release build passes
// its own values as compile definitions (see app/CMakeLists.txt).
#pragma once

#include "build_config.h"  // KAVRIMOT_SERVER_ORIGIN, configured in CMake

#ifndef KAVRIMOT_DONATION_URL
#define KAVRIMOT_DONATION_URL "https://donate.example/kavrimot"
#endif
#ifndef KAVRIMOT_DONATION_LABEL_EN
#define KAVRIMOT_DONATION_LABEL_EN "Support the project"
#endif
#ifndef KAVRIMOT_DONATION_LABEL_RU
#define KAVRIMOT_DONATION_LABEL_RU "Поддержать проект"
#endif

#ifndef KAVRIMOT_SERVICE_URL
#define KAVRIMOT_SERVICE_URL KAVRIMOT_SERVER_ORIGIN "/mastering/"
#endif
#ifndef KAVRIMOT_SERVICE_LABEL_EN
#define KAVRIMOT_SERVICE_LABEL_EN "Online mastering"
#endif
#ifndef KAVRIMOT_SERVICE_LABEL_RU
#define KAVRIMOT_SERVICE_LABEL_RU "Мастеринг онлайн"
#endif

#ifndef KAVRIMOT_CHANNEL_URL
#define KAVRIMOT_CHANNEL_URL "https://t.example/kavrimot"
#endif
#ifndef KAVRIMOT_CHANNEL_LABEL_EN
#define KAVRIMOT_CHANNEL_LABEL_EN "Telegram channel"
#endif
#ifndef KAVRIMOT_CHANNEL_LABEL_RU
#define KAVRIMOT_CHANNEL_LABEL_RU "Канал в Telegram"
#endif

#ifndef KAVRIMOT_SITE_URL
#define KAVRIMOT_SITE_URL KAVRIMOT_SERVER_ORIGIN "/"
#endif
#ifndef KAVRIMOT_SITE_LABEL_EN
#define KAVRIMOT_SITE_LABEL_EN "Website"
#endif
#ifndef KAVRIMOT_SITE_LABEL_RU
#define KAVRIMOT_SITE_LABEL_RU "Сайт"
#endif

// Opened by the wordmark: the site's root.
#ifndef KAVRIMOT_LOGO_URL
#define KAVRIMOT_LOGO_URL KAVRIMOT_SITE_URL
#endif

namespace kavrimot::config {

// The maker's server, scheme and host without a trailing slash.
inline constexpr const char* serverOrigin = build::serverOrigin;
inline constexpr const char* logoURL = KAVRIMOT_LOGO_URL;

struct link {
  const char* english;
  const char* russian;
  const char* url;
};

// The four link buttons in their order on screen: donation page, online
// mastering page, channel, site.
inline constexpr link links[4] = {
    {KAVRIMOT_DONATION_LABEL_EN, KAVRIMOT_DONATION_LABEL_RU, KAVRIMOT_DONATION_URL},
    {KAVRIMOT_SERVICE_LABEL_EN, KAVRIMOT_SERVICE_LABEL_RU, KAVRIMOT_SERVICE_URL},
    {KAVRIMOT_CHANNEL_LABEL_EN, KAVRIMOT_CHANNEL_LABEL_RU, KAVRIMOT_CHANNEL_URL},
    {KAVRIMOT_SITE_LABEL_EN, KAVRIMOT_SITE_LABEL_RU, KAVRIMOT_SITE_URL},
};

}  // namespace kavrimot::config
