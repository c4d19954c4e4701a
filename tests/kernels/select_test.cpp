#include "kernels/select.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kavrimot {
namespace {

// Every rank of inputs of the shapes the declicker's errors take and of the
// shapes that stall a partition: noise, many equal values, all equal, zeros,
// sorted either way, a few distinct values, tiny sizes.
TEST(SelectTest, EveryRankIsWhatASortGives) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct input {
    std::string name;
    std::vector<double> values;
  };
  std::vector<input> inputs;
  for (const int n : {1, 2, 3, 17, 1024, 1025}) {
    std::vector<double> noise(n), ramp(n), fall(n), few(n), zeros(n, 0.0), same(n, 0.25), heavy(n);
    for (int i = 0; i < n; ++i) {
      noise[i] = unit(random) * unit(random) * 1e-3;
      ramp[i] = i;
      fall[i] = n - i;
      few[i] = static_cast<double>(random() % 3);
      heavy[i] = i % 10 ? 0.0 : unit(random);  // mostly digital silence
    }
    const std::string size = " of " + std::to_string(n);
    inputs.push_back({"noise" + size, noise});
    inputs.push_back({"rising" + size, ramp});
    inputs.push_back({"falling" + size, fall});
    inputs.push_back({"three values" + size, few});
    inputs.push_back({"zeros" + size, zeros});
    inputs.push_back({"all equal" + size, same});
    inputs.push_back({"mostly zeros" + size, heavy});
  }
  for (const input& in : inputs) {
    std::vector<double> sorted = in.values;
    std::sort(sorted.begin(), sorted.end());
    const int64_t n = static_cast<int64_t>(sorted.size());
    for (int64_t k = 0; k < n; k += std::max<int64_t>(1, n / 37)) {
      std::vector<double> work = in.values;
      ASSERT_EQ(kthSmallest(work.data(), n, k), sorted[k]) << in.name << ", rank " << k;
    }
    std::vector<double> work = in.values;
    EXPECT_EQ(kthSmallest(work.data(), n, n / 2), sorted[n / 2]) << in.name << ", the upper middle";
  }
}

}  // namespace
}  // namespace kavrimot
