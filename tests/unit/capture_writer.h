// A writer that keeps what is written, for tests that check output.
#pragma once

#include <string>
#include <string_view>

#include "environment.h"

namespace quelm {

class CaptureWriter final : public Writer {
 public:
  int64_t Write(std::string_view bytes, Value*) override {
    text.append(bytes);
    return static_cast<int64_t>(bytes.size());
  }
  std::string text;
};

}  // namespace quelm
