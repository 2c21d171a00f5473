// A format whose platform library is absent (or not built here): it lists no
// entries and makes no writer, so the Format page shows it "(Not available)"
// and a recording says so.
#pragma once

#include "output/movieformat.h"

class UnavailableFormat : public MovieFormat {
public:
  explicit UnavailableFormat(std::string name) : MovieFormat(std::move(name)) {}
  MovieWriterPtr CreateWriter(const WriterParams&) override { return nullptr; }
  void Initialize() override {}
  void Shutdown() override {}
};
