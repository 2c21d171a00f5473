#include "pavonix/render/rendertarget.h"

#include <algorithm>
#include <cstring>

#include "gl.h"
#include "glutil.h"

namespace pavonix {
namespace {

// A full-screen triangle that adds up to n pass buffers, in order, to the sum so
// far and scales the result: the same float additions, one after the other, that
// blending each pass into the sum would make.
const char* kSumVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

std::string SumFs(int n) {
  std::string s = "#version 330 core\nuniform sampler2D uSum;\nuniform sampler2D uPass[" + std::to_string(n) +
                  "];\nuniform int uCount;\nuniform int uHaveSum;\nuniform float uScale;\nout vec4 fragColor;\n"
                  "void main() {\n  ivec2 p = ivec2(gl_FragCoord.xy);\n"
                  "  vec4 s = uHaveSum != 0 ? texelFetch(uSum, p, 0) : vec4(0.0);\n";
  // Samplers in an array take constant indices only: one line per buffer.
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += "  if (uCount > " + k + ") s += texelFetch(uPass[" + k + "], p, 0);\n";
  }
  return s + "  fragColor = s * uScale;\n}\n";
}

// Pass buffers beyond the first are kept within this many bytes.
constexpr std::size_t kSlotBudget = 96u << 20;

GLuint MakeTexture(GLenum internal, GLenum format, GLenum type, int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

GLuint MakeFbo(GLuint color) {
  GLuint f = 0;
  glGenFramebuffers(1, &f);
  glBindFramebuffer(GL_FRAMEBUFFER, f);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  return f;
}

}  // namespace

RenderTarget::~RenderTarget() {
  Release();
  // The sum program lives across resizes; the driver's compiled code for it (about
  // a megabyte with Mesa's software renderer) goes only with the target.
  if (program_) glDeleteProgram(program_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
}

void RenderTarget::Release() {
  for (Slot& s : slots_) {
    glDeleteFramebuffers(1, &s.fbo);
    glDeleteTextures(1, &s.color);
  }
  slots_.clear();
  for (int i = 0; i < 2; ++i) {
    if (accumFbo_[i]) glDeleteFramebuffers(1, &accumFbo_[i]);
    if (accumColor_[i]) glDeleteTextures(1, &accumColor_[i]);
    accumFbo_[i] = accumColor_[i] = 0;
  }
  if (resolveFbo_) glDeleteFramebuffers(1, &resolveFbo_);
  if (resolveColor_) glDeleteTextures(1, &resolveColor_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
  resolveFbo_ = resolveColor_ = depth_ = 0;
  width_ = height_ = 0;
  haveFrame_ = frameAccumulated_ = sumValid_ = false;
  passes_ = pendingCount_ = current_ = 0;
}

// One more pass buffer sharing the depth buffer; false when the driver cannot make it.
bool RenderTarget::AddSlot() {
  Slot s;
  s.color = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width_, height_);
  s.fbo = MakeFbo(s.color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    glDeleteFramebuffers(1, &s.fbo);
    glDeleteTextures(1, &s.color);
    return false;
  }
  slots_.push_back(s);
  return true;
}

bool RenderTarget::Resize(int width, int height, std::string* error) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    if (error) *error = "render target size out of range";
    return false;
  }
  if (width == width_ && height == height_ && !slots_.empty()) return true;
  Release();
  if (!program_) {
    // The sum draw reads each pending pass and the sum through a texture unit of its
    // own; drivers have at least 16 for one shader.
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    samplers_ = std::clamp(units - 1, 1, kMaxPendingPasses);
    std::string log;
    const std::string fs = SumFs(samplers_);
    program_ = BuildProgram(kSumVs, fs.c_str(), &log);
    if (!program_) {
      if (error) *error = "render target shader: " + log;
      return false;
    }
    scaleLoc_ = glGetUniformLocation(program_, "uScale");
    countLoc_ = glGetUniformLocation(program_, "uCount");
    haveSumLoc_ = glGetUniformLocation(program_, "uHaveSum");
    glUseProgram(program_);
    GLint passUnits[kMaxPendingPasses];
    for (int i = 0; i < samplers_; ++i) passUnits[i] = i;
    glUniform1iv(glGetUniformLocation(program_, "uPass"), samplers_, passUnits);
    glUniform1i(glGetUniformLocation(program_, "uSum"), samplers_);
    glUseProgram(0);
    glGenVertexArrays(1, &vao_);
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (width > maxSize || height > maxSize) {
    if (error) *error = "render target larger than the driver allows";
    return false;
  }
  width_ = width;
  height_ = height;
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  bool ok = AddSlot();
  for (int i = 0; i < 2 && ok; ++i) {
    accumColor_[i] = MakeTexture(GL_RGBA32F, GL_RGBA, GL_FLOAT, width, height);
    accumFbo_[i] = MakeFbo(accumColor_[i]);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (ok) {
    resolveColor_ = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
    resolveFbo_ = MakeFbo(resolveColor_);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    Release();
    if (error) *error = "render target frame buffer incomplete";
    return false;
  }
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  maxSlots_ = static_cast<int>(std::clamp<std::size_t>(kSlotBudget / frameBytes, 1, static_cast<std::size_t>(samplers_)));
  bgra_.assign(frameBytes, 0);
  for (auto& rows : rows_) rows.clear();
  return true;
}

// A pass buffer that holds no pending pass: made when there is none and the budget
// allows, else the pending passes go into the sum first.
int RenderTarget::FreeSlot() {
  for (int s = 0; s < static_cast<int>(slots_.size()); ++s)
    if (std::find(pending_, pending_ + pendingCount_, s) == pending_ + pendingCount_) return s;
  if (static_cast<int>(slots_.size()) < maxSlots_ && AddSlot()) return static_cast<int>(slots_.size()) - 1;
  maxSlots_ = static_cast<int>(slots_.size());
  Fold();
  return 0;
}

void RenderTarget::BeginPass() {
  current_ = FreeSlot();
  glBindFramebuffer(GL_FRAMEBUFFER, slots_[static_cast<size_t>(current_)].fbo);
  glViewport(0, 0, width_, height_);
}

void RenderTarget::EndPass(bool accumulate, bool restart) {
  readBack_ = false;
  converted_[0] = converted_[1] = false;
  haveFrame_ = true;
  if (!accumulate) {
    frameAccumulated_ = false;
    passes_ = pendingCount_ = 0;
    sumValid_ = false;
  } else {
    if (restart || passes_ == 0 || !frameAccumulated_) {
      passes_ = pendingCount_ = 0;
      sumValid_ = false;
    }
    if (pendingCount_ == samplers_) Fold();
    pending_[pendingCount_++] = current_;
    ++passes_;
    // The average is made once, when the frame is read, not after every pass.
    frameAccumulated_ = true;
    resolved_ = false;
  }
  // The driver starts on the pass now, while the caller goes on with other work.
  glFlush();
}

void RenderTarget::Sum(unsigned fbo, float scale) {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width_, height_);
  for (int i = 0; i < pendingCount_; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, slots_[static_cast<size_t>(pending_[i])].color);
  }
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(samplers_));
  glBindTexture(GL_TEXTURE_2D, sumValid_ ? accumColor_[sumIndex_] : 0);
  glUniform1i(countLoc_, pendingCount_);
  glUniform1i(haveSumLoc_, sumValid_ ? 1 : 0);
  glUniform1f(scaleLoc_, scale);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // No pass buffer stays bound where the next pass draws into it.
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int i = pendingCount_ - 1; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
}

void RenderTarget::Fold() {
  if (pendingCount_ == 0) return;
  const int into = sumValid_ ? 1 - sumIndex_ : 0;
  Sum(accumFbo_[into], 1.0f);
  sumIndex_ = into;
  sumValid_ = true;
  pendingCount_ = 0;
}

void RenderTarget::Resolve() {
  // The pending passes stay where they are: the series may go on.
  Sum(resolveFbo_, 1.0f / static_cast<float>(passes_));
  resolved_ = true;
}

void RenderTarget::ReadBack() {
  if (readBack_) return;
  if (frameAccumulated_ && !resolved_) Resolve();
  glBindFramebuffer(GL_READ_FRAMEBUFFER,
                    frameAccumulated_ ? resolveFbo_ : slots_[static_cast<size_t>(current_)].fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, bgra_.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  readBack_ = true;
}

const std::uint8_t* RenderTarget::Bits(int bpp, int* stride) {
  if (!haveFrame_ || (bpp != 16 && bpp != 24 && bpp != 32)) return nullptr;
  const int s = StrideFor(bpp, width_);
  if (stride) *stride = s;
  ReadBack();
  // Every pass leaves alpha at 1 (the clear, the background and opaque shapes write
  // it, transparent ones keep it), so the rows read back are the 32-bit frame.
  if (bpp == 32) return bgra_.data();
  const int slot = bpp / 8 - 2;
  std::vector<std::uint8_t>& rows = rows_[slot];
  if (converted_[slot]) return rows.data();
  rows.resize(static_cast<size_t>(s) * height_);
  const std::uint8_t* src = bgra_.data();
  std::uint8_t* dst = rows.data();
  // GL rows are already bottom-up, as the frame's rows are. The width is a local and
  // the rows do not alias, so the compiler keeps both in registers and vectorises.
  const int w = width_;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* __restrict in = src + static_cast<size_t>(y) * w * 4;
    std::uint8_t* __restrict out = dst + static_cast<size_t>(y) * s;
    if (bpp == 24) {
      for (int x = 0; x < w; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
      }
    } else {
      for (int x = 0; x < w; ++x) {
        unsigned b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
        auto p = static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
        out[2 * x] = static_cast<std::uint8_t>(p & 0xFF);
        out[2 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      }
    }
  }
  converted_[slot] = true;
  return dst;
}

}  // namespace pavonix
