#include "output/imagereaders/lzwdecoder.h"

bool LzwDecoder::Start(unsigned minCodeSize) {
  if (minCodeSize < 1 || minCodeSize > kMaxCodeBits - 1) {
    status_ = Status::Failed;
    return false;
  }
  minCodeSize_ = minCodeSize;
  clearCode_ = 1u << minCodeSize;
  endCode_ = clearCode_ + 1;
  for (unsigned i = 0; i < clearCode_; ++i) {
    prefix_[i] = 0;
    length_[i] = 1;
    suffix_[i] = static_cast<std::uint8_t>(i);
    first_[i] = static_cast<std::uint8_t>(i);
  }
  bitBuffer_ = 0;
  bitCount_ = 0;
  ResetTable();
  status_ = Status::NeedMore;
  return true;
}

void LzwDecoder::ResetTable() {
  codeBits_ = minCodeSize_ + 1;
  nextCode_ = clearCode_ + 2;
  previous_ = -1;
}

LzwDecoder::Status LzwDecoder::Feed(const std::uint8_t* data, std::size_t size, LzwSink& sink) {
  for (std::size_t i = 0; i < size && status_ == Status::NeedMore; ++i) {
    bitBuffer_ |= static_cast<std::uint32_t>(data[i]) << bitCount_;
    bitCount_ += 8;
    while (bitCount_ >= codeBits_ && status_ == Status::NeedMore) {
      const unsigned code = bitBuffer_ & ((1u << codeBits_) - 1);
      bitBuffer_ >>= codeBits_;
      bitCount_ -= codeBits_;
      status_ = Code(code, sink);
    }
  }
  return status_;
}

bool LzwDecoder::Emit(unsigned code, LzwSink& sink) {
  const unsigned n = length_[code];
  unsigned pos = n;
  for (unsigned c = code; pos > 0; c = prefix_[c]) stack_[--pos] = suffix_[c];
  return sink.Put(stack_, n);
}

LzwDecoder::Status LzwDecoder::Code(unsigned code, LzwSink& sink) {
  if (code == clearCode_) {
    ResetTable();
    return Status::NeedMore;
  }
  if (code == endCode_) return Status::Finished;

  if (previous_ < 0) {
    // The first code after a clear must be a single byte.
    if (code >= clearCode_) return Status::Failed;
    previous_ = static_cast<int>(code);
    return Emit(code, sink) ? Status::NeedMore : Status::Finished;
  }
  if (code > nextCode_) return Status::Failed;
  if (nextCode_ >= kTableSize) return Status::Failed;  // the table is full

  const unsigned prev = static_cast<unsigned>(previous_);
  // Code == next: the string is the previous one plus its own first byte.
  const std::uint8_t firstByte = code < nextCode_ ? first_[code] : first_[prev];
  const unsigned entry = nextCode_++;
  prefix_[entry] = static_cast<std::uint16_t>(prev);
  suffix_[entry] = firstByte;
  first_[entry] = first_[prev];
  length_[entry] = static_cast<std::uint16_t>(length_[prev] + 1);
  if (nextCode_ == (1u << codeBits_) && codeBits_ < kMaxCodeBits) ++codeBits_;
  previous_ = static_cast<int>(code);
  return Emit(code, sink) ? Status::NeedMore : Status::Finished;
}
