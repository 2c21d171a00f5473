#include "pavonix/render/rendertarget.h"

#include <bit>
#include <cstring>

#include "gl.h"
#include "glutil.h"

namespace pavonix {
namespace {

// A full-screen triangle that copies a texture scaled by uScale.
const char* kCopyVs = R"(#version 330 core
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  vUv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
const char* kCopyFs = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uSource;
uniform float uScale;
out vec4 fragColor;
void main() { fragColor = texelFetch(uSource, ivec2(gl_FragCoord.xy), 0) * uScale; }
)";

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
  // The copy program lives across resizes; the driver's compiled code for it (about
  // a megabyte with Mesa's software renderer) goes only with the target.
  if (program_) glDeleteProgram(program_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
}

void RenderTarget::Release() {
  if (passFbo_) glDeleteFramebuffers(1, &passFbo_);
  if (accumFbo_) glDeleteFramebuffers(1, &accumFbo_);
  if (resolveFbo_) glDeleteFramebuffers(1, &resolveFbo_);
  if (passColor_) glDeleteTextures(1, &passColor_);
  if (accumColor_) glDeleteTextures(1, &accumColor_);
  if (resolveColor_) glDeleteTextures(1, &resolveColor_);
  if (passDepth_) glDeleteRenderbuffers(1, &passDepth_);
  passFbo_ = accumFbo_ = resolveFbo_ = passColor_ = accumColor_ = resolveColor_ = passDepth_ = 0;
  width_ = height_ = 0;
  haveFrame_ = false;
  passes_ = 0;
}

bool RenderTarget::Resize(int width, int height, std::string* error) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    if (error) *error = "render target size out of range";
    return false;
  }
  if (width == width_ && height == height_ && passFbo_) return true;
  Release();
  if (!program_) {
    std::string log;
    program_ = BuildProgram(kCopyVs, kCopyFs, &log);
    if (!program_) {
      if (error) *error = "render target shader: " + log;
      return false;
    }
    scaleLoc_ = glGetUniformLocation(program_, "uScale");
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
  passColor_ = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
  passFbo_ = MakeFbo(passColor_);
  glGenRenderbuffers(1, &passDepth_);
  glBindRenderbuffer(GL_RENDERBUFFER, passDepth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            passDepth_);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  accumColor_ = MakeTexture(GL_RGBA32F, GL_RGBA, GL_FLOAT, width, height);
  accumFbo_ = MakeFbo(accumColor_);
  ok = ok && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  resolveColor_ = MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
  resolveFbo_ = MakeFbo(resolveColor_);
  ok = ok && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    Release();
    if (error) *error = "render target frame buffer incomplete";
    return false;
  }
  bgra_.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int i = 0; i < 3; ++i) {
    rows_[i].assign(static_cast<size_t>(StrideFor(16 + 8 * i, width)) * height, 0);
  }
  return true;
}

void RenderTarget::BeginPass() {
  glBindFramebuffer(GL_FRAMEBUFFER, passFbo_);
  glViewport(0, 0, width_, height_);
}

void RenderTarget::EndPass(bool accumulate, bool restart) {
  readBack_ = false;
  converted_[0] = converted_[1] = converted_[2] = false;
  haveFrame_ = true;
  if (!accumulate) {
    frameAccumulated_ = false;
    passes_ = 0;
    return;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, accumFbo_);
  glViewport(0, 0, width_, height_);
  if (restart || passes_ == 0 || !frameAccumulated_) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    passes_ = 0;
  }
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, passColor_);
  glUniform1f(scaleLoc_, 1.0f);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  ++passes_;
  // The average is made once, when the frame is read, not after every pass.
  frameAccumulated_ = true;
  resolved_ = false;
}

void RenderTarget::Resolve() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
  glViewport(0, 0, width_, height_);
  glBindTexture(GL_TEXTURE_2D, accumColor_);
  glUniform1f(scaleLoc_, 1.0f / static_cast<float>(passes_));
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  resolved_ = true;
}

void RenderTarget::ReadBack() {
  if (readBack_) return;
  if (frameAccumulated_ && !resolved_) Resolve();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frameAccumulated_ ? resolveFbo_ : passFbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, bgra_.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  readBack_ = true;
}

const std::uint8_t* RenderTarget::Bits(int bpp, int* stride) {
  if (!haveFrame_ || (bpp != 16 && bpp != 24 && bpp != 32)) return nullptr;
  int slot = bpp / 8 - 2;
  int s = StrideFor(bpp, width_);
  if (stride) *stride = s;
  if (converted_[slot]) return rows_[slot].data();
  ReadBack();
  const std::uint8_t* src = bgra_.data();
  std::uint8_t* dst = rows_[slot].data();
  // GL rows are already bottom-up, as the frame's rows are. The width is a local and
  // the rows do not alias, so the compiler keeps both in registers and vectorises.
  const int w = width_;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* __restrict in = src + static_cast<size_t>(y) * w * 4;
    std::uint8_t* __restrict out = dst + static_cast<size_t>(y) * s;
    if (bpp == 32) {
      // Whole pixels as words, the fourth byte (alpha) set to 255.
      constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
      for (int x = 0; x < w; ++x) {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * x, 4);
        v |= kAlpha;
        std::memcpy(out + 4 * x, &v, 4);
      }
    } else if (bpp == 24) {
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
