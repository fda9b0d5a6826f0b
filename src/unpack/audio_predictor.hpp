// The adaptive predictor of the audio filter, for one channel. The filter
// and the packer's forward transform run the same steps, so both see the
// same prediction and the same residual and adapt alike.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vok {

class AudioPredictor {
 public:
  // The prediction for the next byte of the channel (0 to 255).
  uint32_t Predict() {
    d3_ = d2_;
    d2_ = prevDelta_ - d1_;
    d1_ = prevDelta_;
    return ((8 * prevByte_ + uint32_t(k1_ * d1_ + k2_ * d2_ + k3_ * d3_)) >> 3) & 0xFF;
  }

  // After Predict: the residual the stream carries for this byte; returns the
  // byte (its low 8 bits are the output).
  uint32_t Take(uint32_t predicted, uint32_t residual) {
    predicted -= residual;
    prevDelta_ = int8_t(uint8_t(predicted - prevByte_));
    prevByte_ = predicted;

    const int32_t d = int32_t(int8_t(uint8_t(residual))) * 8;
    dif_[0] += uint32_t(std::abs(d));
    dif_[1] += uint32_t(std::abs(d - d1_));
    dif_[2] += uint32_t(std::abs(d + d1_));
    dif_[3] += uint32_t(std::abs(d - d2_));
    dif_[4] += uint32_t(std::abs(d + d2_));
    dif_[5] += uint32_t(std::abs(d - d3_));
    dif_[6] += uint32_t(std::abs(d + d3_));
    // At the first byte and every 32nd after: nudge the weight whose change
    // would have given the smallest error (ties keep the lower index).
    if ((n_ & 31) == 0) {
      uint32_t best = dif_[0], j = 0;
      for (uint32_t m = 1; m < 7; m++)
        if (dif_[m] < best) best = dif_[m], j = m;
      for (uint32_t& v : dif_) v = 0;
      switch (j) {
        case 1: if (k1_ >= -16) k1_--; break;
        case 2: if (k1_ < 16) k1_++; break;
        case 3: if (k2_ >= -16) k2_--; break;
        case 4: if (k2_ < 16) k2_++; break;
        case 5: if (k3_ >= -16) k3_--; break;
        case 6: if (k3_ < 16) k3_++; break;
        default: break;
      }
    }
    n_++;
    return predicted;
  }

 private:
  uint32_t prevByte_ = 0;
  int32_t prevDelta_ = 0;
  int32_t k1_ = 0, k2_ = 0, k3_ = 0;
  int32_t d1_ = 0, d2_ = 0, d3_ = 0;
  uint32_t dif_[7] = {};
  uint32_t n_ = 0;
};

}  // namespace vok
