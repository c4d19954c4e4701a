// The side high-pass: one second-order Butterworth high-pass section at
// 150 Hz (the Audio EQ Cookbook high-pass, Q = 1/√2), as a stateful per-sample
// filter in float64. The compressor runs the side signal of a stereo track
// through two of them in series to centre the bass.
//
// Each object owns its state (starting at zero) and has no reset; feed it one
// sample at a time, in sample order.
#pragma once

namespace kavrimot {

class sideHighpass {
 public:
  explicit sideHighpass(int rate);

  // One input sample in, one output sample out; advances the state.
  double operator()(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

  double b0() const { return b0_; }

  // The coefficients and the state, for code that runs two sections in the
  // two lanes of a vector with these same operations.
  struct parts {
    double b0, b1, b2, a1, a2, x1, x2, y1, y2;
  };
  parts save() const { return {b0_, b1_, b2_, a1_, a2_, x1_, x2_, y1_, y2_}; }
  void resume(double x1, double x2, double y1, double y2) {
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
  }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace kavrimot
