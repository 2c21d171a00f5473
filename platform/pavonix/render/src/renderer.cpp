#include "pavonix/render/renderer.h"

#include <algorithm>
#include <cstring>
#include <cmath>

#include "gl.h"
#include "glutil.h"

namespace pavonix {
namespace {

constexpr int kFloatsPerVertex = 11;  // position, normal, colour, texture coordinate
constexpr int kTexelsPerLight = 5;

const char* kShapeVs = R"(#version 330 core
in vec3 aPosition;
in vec3 aNormal;
in vec3 aColor;
in vec2 aTexCoord;
uniform mat4 uModelView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;
uniform mat4 uTexMatrix;
out vec3 vEyePos;
out vec3 vNormal;
out vec3 vColor;
out vec2 vTexCoord;
void main() {
  vec4 e = uModelView * vec4(aPosition, 1.0);
  vEyePos = e.xyz;
  vNormal = uNormalMatrix * aNormal;
  vColor = aColor;
  vTexCoord = (uTexMatrix * vec4(aTexCoord, 0.0, 1.0)).xy;
  gl_Position = uProjection * e;
}
)";

// The lighting model of VRML97: per light, attenuation x spot x colour x
// (ambient + diffuse + specular), plus the emissive colour, then fog.
const char* kShapeFs = R"(#version 330 core
in vec3 vEyePos;
in vec3 vNormal;
in vec3 vColor;
in vec2 vTexCoord;
uniform samplerBuffer uLights;
uniform usamplerBuffer uLightIndex;
uniform int uLightFirst;
uniform int uLightCount;
uniform int uLit;
uniform int uHasColor;
uniform int uTexComponents;
uniform sampler2D uTexture;
uniform vec3 uDiffuse;
uniform vec3 uSpecular;
uniform vec3 uEmissive;
uniform float uAmbientIntensity;
uniform float uShininess;
uniform float uTransparency;
uniform vec3 uUnlitColor;
uniform int uFogType;
uniform vec3 uFogColor;
uniform float uFogRange;
out vec4 fragColor;

void main() {
  vec3 base = uHasColor != 0 ? vColor : (uLit != 0 ? uDiffuse : uUnlitColor);
  float alpha = 1.0 - uTransparency;
  if (uTexComponents > 0) {
    vec4 t = texture(uTexture, vTexCoord);
    if (uTexComponents <= 2) base *= t.r; else base = t.rgb;
    if (uTexComponents == 2 || uTexComponents == 4) alpha = t.a;
  }
  if (alpha <= 0.0) discard;
  vec3 color;
  if (uLit != 0) {
    vec3 N = normalize(vNormal);
    if (!gl_FrontFacing) N = -N;
    vec3 V = normalize(-vEyePos);
    vec3 sum = uEmissive;
    float exponent = uShininess * 128.0;
    for (int k = 0; k < uLightCount; ++k) {
      int base5 = int(texelFetch(uLightIndex, uLightFirst + k).r) * 5;
      vec4 t0 = texelFetch(uLights, base5);
      vec4 t1 = texelFetch(uLights, base5 + 1);
      vec4 t2 = texelFetch(uLights, base5 + 2);
      vec4 t3 = texelFetch(uLights, base5 + 3);
      vec4 t4 = texelFetch(uLights, base5 + 4);
      int type = int(t0.x);
      vec3 L;
      float factor = 1.0;
      if (type == 0) {
        L = -normalize(t3.xyz);
      } else {
        vec3 d = t2.xyz - vEyePos;
        float dist = length(d);
        if (dist > t0.w) continue;
        L = dist > 0.0 ? d / dist : N;
        factor = 1.0 / max(t4.x + t4.y * dist + t4.z * dist * dist, 1.0);
        if (type == 2) {
          float angle = acos(clamp(dot(-L, normalize(t3.xyz)), -1.0, 1.0));
          float beam = t1.w, cutoff = t2.w;
          if (angle >= cutoff) continue;
          if (angle > beam) factor *= (angle - cutoff) / (beam - cutoff);
        }
      }
      vec3 ambient = t0.z * base * uAmbientIntensity;
      float nl = max(dot(N, L), 0.0);
      vec3 diffuse = t0.y * base * nl;
      vec3 specular = vec3(0.0);
      if (nl > 0.0) {
        float nh = max(dot(N, normalize(L + V)), 0.0);
        specular = t0.y * uSpecular * (exponent > 0.0 ? pow(nh, exponent) : 1.0);
      }
      sum += factor * t1.rgb * (ambient + diffuse + specular);
    }
    color = clamp(sum, 0.0, 1.0);
  } else {
    color = clamp(base, 0.0, 1.0);
  }
  if (uFogType != 0) {
    float dv = length(vEyePos);
    float f0;
    if (dv >= uFogRange) f0 = 0.0;
    else if (uFogType == 1) f0 = (uFogRange - dv) / uFogRange;
    else f0 = exp(-dv / (uFogRange - dv));
    color = mix(uFogColor, color, f0);
  }
  fragColor = vec4(color, alpha);
}
)";

// Sky and ground colours by angle from the zenith and the nadir, with the
// six panorama images on an infinitely distant cube in front of them.
const char* kBackgroundVs = R"(#version 330 core
uniform mat4 uInvViewProj;
out vec3 vDir;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  vec4 w = uInvViewProj * vec4(p, 1.0, 1.0);
  vDir = w.xyz / w.w;
  gl_Position = vec4(p, 0.999999, 1.0);
}
)";
const char* kBackgroundFs = R"(#version 330 core
in vec3 vDir;
uniform int uSkyCount;
uniform vec3 uSkyColor[32];
uniform float uSkyAngle[32];
uniform int uGroundCount;
uniform vec3 uGroundColor[32];
uniform float uGroundAngle[32];
uniform int uPanoramaMask;
uniform sampler2D uPanorama[6];
out vec4 fragColor;

vec3 Gradient(float angle, int count, bool sky, out bool covered) {
  covered = true;
  vec3 c0 = sky ? uSkyColor[0] : uGroundColor[0];
  if (count <= 1) { covered = sky; return c0; }
  float prevAngle = 0.0;
  vec3 prev = c0;
  for (int i = 0; i < count - 1; ++i) {
    float a = sky ? uSkyAngle[i] : uGroundAngle[i];
    vec3 c = sky ? uSkyColor[i + 1] : uGroundColor[i + 1];
    if (angle <= a) {
      float t = a > prevAngle ? (angle - prevAngle) / (a - prevAngle) : 1.0;
      return mix(prev, c, t);
    }
    prevAngle = a;
    prev = c;
  }
  covered = sky;
  return prev;
}

vec4 Face(int i, vec2 uv) {
  if (i == 0) return texture(uPanorama[0], uv);
  if (i == 1) return texture(uPanorama[1], uv);
  if (i == 2) return texture(uPanorama[2], uv);
  if (i == 3) return texture(uPanorama[3], uv);
  if (i == 4) return texture(uPanorama[4], uv);
  return texture(uPanorama[5], uv);
}

void main() {
  vec3 d = normalize(vDir);
  float zenith = acos(clamp(d.y, -1.0, 1.0));
  bool covered;
  vec3 color = Gradient(zenith, uSkyCount, true, covered);
  if (uGroundCount > 0) {
    vec3 g = Gradient(3.14159265 - zenith, uGroundCount, false, covered);
    if (covered) color = g;
  }
  if (uPanoramaMask != 0) {
    vec3 a = abs(d);
    int face;
    vec2 uv;
    if (a.z >= a.x && a.z >= a.y) {
      if (d.z < 0.0) { face = 0; uv = vec2(d.x, d.y) / a.z; }     // front (-Z)
      else { face = 1; uv = vec2(-d.x, d.y) / a.z; }              // back (+Z)
    } else if (a.x >= a.y) {
      if (d.x < 0.0) { face = 2; uv = vec2(-d.z, d.y) / a.x; }    // left (-X)
      else { face = 3; uv = vec2(d.z, d.y) / a.x; }               // right (+X)
    } else {
      if (d.y > 0.0) { face = 4; uv = vec2(d.x, d.z) / a.y; }     // top
      else { face = 5; uv = vec2(d.x, -d.z) / a.y; }              // bottom
    }
    if ((uPanoramaMask & (1 << face)) != 0) {
      vec4 t = Face(face, uv * 0.5 + 0.5);
      color = mix(color, t.rgb, t.a);
    }
  }
  fragColor = vec4(color, 1.0);
}
)";

Mat4 Jittered(const Mat4& p, float dx, float dy, int w, int h) {
  Mat4 t = Mat4::Translate({2 * dx / static_cast<float>(w), 2 * dy / static_cast<float>(h), 0});
  return t * p;
}

void NormalMatrix(const Mat4& mv, float out[9]) {
  Mat4 inv = mv.Inverse();
  // Transpose of the inverse, upper 3 x 3, column-major.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[c * 3 + r] = inv.at(c, r);
}

float Halton(int index, int base) {
  float f = 1, r = 0;
  while (index > 0) {
    f /= static_cast<float>(base);
    r += f * static_cast<float>(index % base);
    index /= base;
  }
  return r;
}

}  // namespace

struct Renderer::Locations {
  GLint modelView, projection, normalMatrix, texMatrix, lightFirst, lightCount, lit, hasColor,
      texComponents, diffuse, specular, emissive, ambient, shininess, transparency, unlitColor,
      fogType, fogColor, fogRange, lights, lightIndex, texture;
  GLint bgInvViewProj, bgSkyCount, bgSkyColor, bgSkyAngle, bgGroundCount, bgGroundColor,
      bgGroundAngle, bgMask, bgPanorama;
};

// ---- GpuMesh ----

GpuMesh::~GpuMesh() {
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (ibo_) glDeleteBuffers(1, &ibo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
}

void GpuMesh::Upload(const MeshData& data) {
  primitive_ = data.primitive;
  hasColors_ = !data.colors.empty();
  hasTexCoords_ = !data.texCoords.empty();
  solid_ = data.solid;
  min_ = data.boundsMin;
  max_ = data.boundsMax;
  size_t n = data.positions.size();
  staging_.assign(n * kFloatsPerVertex, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    float* v = staging_.data() + i * kFloatsPerVertex;
    v[0] = data.positions[i].x; v[1] = data.positions[i].y; v[2] = data.positions[i].z;
    if (i < data.normals.size()) { v[3] = data.normals[i].x; v[4] = data.normals[i].y; v[5] = data.normals[i].z; }
    if (i < data.colors.size()) { v[6] = data.colors[i].x; v[7] = data.colors[i].y; v[8] = data.colors[i].z; }
    else { v[6] = v[7] = v[8] = 1; }
    if (i < data.texCoords.size()) { v[9] = data.texCoords[i].x; v[10] = data.texCoords[i].y; }
  }
  if (!vao_) {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ibo_);
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(staging_.size() * sizeof(float)), staging_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint32_t)),
               data.indices.data(), GL_STATIC_DRAW);
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(9 * sizeof(float)));
  glBindVertexArray(0);
  count_ = static_cast<int>(data.indices.size());
  staging_.clear();
  staging_.shrink_to_fit();
}

void GpuMesh::Draw() const {
  if (!count_) return;
  glBindVertexArray(vao_);
  GLenum mode = primitive_ == Primitive::Triangles ? GL_TRIANGLES
                : primitive_ == Primitive::Lines   ? GL_LINES
                                                   : GL_POINTS;
  glDrawElements(mode, count_, GL_UNSIGNED_INT, nullptr);
}

// ---- Renderer ----

Renderer::Renderer() : loc_(std::make_unique<Locations>()) {}

Renderer::~Renderer() {
  if (program_) glDeleteProgram(program_);
  if (backgroundProgram_) glDeleteProgram(backgroundProgram_);
  if (emptyVao_) glDeleteVertexArrays(1, &emptyVao_);
  if (lightTexture_) glDeleteTextures(1, &lightTexture_);
  if (indexTexture_) glDeleteTextures(1, &indexTexture_);
  if (lightBuffer_) glDeleteBuffers(1, &lightBuffer_);
  if (indexBuffer_) glDeleteBuffers(1, &indexBuffer_);
}

bool Renderer::Init(std::string* error) {
  std::string log;
  program_ = BuildProgram(kShapeVs, kShapeFs, &log);
  if (!program_) {
    if (error) *error = "shape shader: " + log;
    return false;
  }
  backgroundProgram_ = BuildProgram(kBackgroundVs, kBackgroundFs, &log);
  if (!backgroundProgram_) {
    if (error) *error = "background shader: " + log;
    return false;
  }
  Locations& l = *loc_;
  auto u = [&](const char* name) { return glGetUniformLocation(program_, name); };
  l.modelView = u("uModelView"); l.projection = u("uProjection"); l.normalMatrix = u("uNormalMatrix");
  l.texMatrix = u("uTexMatrix"); l.lightFirst = u("uLightFirst"); l.lightCount = u("uLightCount");
  l.lit = u("uLit"); l.hasColor = u("uHasColor"); l.texComponents = u("uTexComponents");
  l.diffuse = u("uDiffuse"); l.specular = u("uSpecular"); l.emissive = u("uEmissive");
  l.ambient = u("uAmbientIntensity"); l.shininess = u("uShininess"); l.transparency = u("uTransparency");
  l.unlitColor = u("uUnlitColor"); l.fogType = u("uFogType"); l.fogColor = u("uFogColor");
  l.fogRange = u("uFogRange"); l.lights = u("uLights"); l.lightIndex = u("uLightIndex"); l.texture = u("uTexture");
  auto b = [&](const char* name) { return glGetUniformLocation(backgroundProgram_, name); };
  l.bgInvViewProj = b("uInvViewProj"); l.bgSkyCount = b("uSkyCount"); l.bgSkyColor = b("uSkyColor");
  l.bgSkyAngle = b("uSkyAngle"); l.bgGroundCount = b("uGroundCount"); l.bgGroundColor = b("uGroundColor");
  l.bgGroundAngle = b("uGroundAngle"); l.bgMask = b("uPanoramaMask"); l.bgPanorama = b("uPanorama");
  glUseProgram(program_);
  glUniform1i(l.texture, 0);
  glUniform1i(l.lights, 1);
  glUniform1i(l.lightIndex, 2);
  glUseProgram(backgroundProgram_);
  const GLint units[6] = {3, 4, 5, 6, 7, 8};
  glUniform1iv(l.bgPanorama, 6, units);
  glUseProgram(0);
  glGenVertexArrays(1, &emptyVao_);
  glGenBuffers(1, &lightBuffer_);
  glGenBuffers(1, &indexBuffer_);
  glGenTextures(1, &lightTexture_);
  glGenTextures(1, &indexTexture_);
  return true;
}

void Renderer::JitterForPass(int n, float* dx, float* dy) {
  if (n <= 0) {
    *dx = *dy = 0;
    return;
  }
  *dx = Halton(n, 2) - 0.5f;
  *dy = Halton(n, 3) - 0.5f;
}

void Renderer::UploadLights(const FrameDesc& frame) {
  size_t nl = std::max<size_t>(frame.lights.size(), 1);
  lightStaging_.resize(nl * kTexelsPerLight * 4);
  std::fill(lightStaging_.begin(), lightStaging_.end(), 0.0f);
  const Mat4& v = frame.view;
  for (size_t i = 0; i < frame.lights.size(); ++i) {
    const LightParams& l = frame.lights[i];
    Vec3 loc = l.viewerRelative ? l.location : v.TransformPoint(l.location);
    Vec3 dir = l.viewerRelative ? l.direction : v.TransformVector(l.direction);
    float* t = lightStaging_.data() + i * kTexelsPerLight * 4;
    const float values[20] = {static_cast<float>(static_cast<int>(l.type)), l.intensity, l.ambientIntensity, l.radius,
                              l.color.x, l.color.y, l.color.z, l.beamWidth,
                              loc.x, loc.y, loc.z, l.cutOffAngle,
                              dir.x, dir.y, dir.z, 0,
                              l.attenuation.x, l.attenuation.y, l.attenuation.z, 0};
    std::copy(values, values + 20, t);
  }
  // The lights go to the driver only when they differ from the ones it has: writing
  // into a buffer that a pass still being drawn reads makes the driver finish that
  // pass first, and the passes of an antialiased frame share their lights.
  glBindBuffer(GL_TEXTURE_BUFFER, lightBuffer_);
  size_t bytes = lightStaging_.size() * sizeof(float);
  bool grown = bytes > lightCapacity_;
  if (grown) {
    lightCapacity_ = std::max(bytes, lightCapacity_ * 2);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(lightCapacity_), nullptr, GL_DYNAMIC_DRAW);
  }
  if (grown || lightsUploaded_.size() != lightStaging_.size() ||
      std::memcmp(lightsUploaded_.data(), lightStaging_.data(), bytes) != 0) {
    glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), lightStaging_.data());
    lightsUploaded_ = lightStaging_;
  }
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_BUFFER, lightTexture_);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, lightBuffer_);

  glBindBuffer(GL_TEXTURE_BUFFER, indexBuffer_);
  size_t ibytes = std::max<size_t>(frame.lightIndices.size(), 1) * sizeof(std::uint32_t);
  grown = ibytes > indexCapacity_;
  if (grown) {
    indexCapacity_ = std::max(ibytes, indexCapacity_ * 2);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(indexCapacity_), nullptr, GL_DYNAMIC_DRAW);
  }
  if (!frame.lightIndices.empty() && (grown || frame.lightIndices != indicesUploaded_)) {
    glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(frame.lightIndices.size() * sizeof(std::uint32_t)),
                    frame.lightIndices.data());
    indicesUploaded_ = frame.lightIndices;
  }
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_BUFFER, indexTexture_);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, indexBuffer_);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
}

void Renderer::DrawBackground(const FrameDesc& frame, const Mat4& projection) {
  const Locations& l = *loc_;
  const BackgroundParams& bg = frame.background;
  Mat4 rot = frame.view * bg.orientation;
  rot.m[12] = rot.m[13] = rot.m[14] = 0;  // only the rotation moves the background
  Mat4 inv = (projection * rot).Inverse();
  glUseProgram(backgroundProgram_);
  glUniformMatrix4fv(l.bgInvViewProj, 1, GL_FALSE, inv.m);
  int sky = std::clamp(bg.skyCount, 1, kMaxBackgroundColors);
  int ground = std::clamp(bg.groundCount, 0, kMaxBackgroundColors);
  glUniform1i(l.bgSkyCount, sky);
  glUniform3fv(l.bgSkyColor, sky, &bg.skyColor[0].x);
  glUniform1fv(l.bgSkyAngle, kMaxBackgroundColors, bg.skyAngle.data());
  glUniform1i(l.bgGroundCount, ground);
  if (ground > 0) glUniform3fv(l.bgGroundColor, ground, &bg.groundColor[0].x);
  glUniform1fv(l.bgGroundAngle, kMaxBackgroundColors, bg.groundAngle.data());
  int mask = 0;
  for (int i = 0; i < 6; ++i) {
    glActiveTexture(GL_TEXTURE3 + static_cast<GLenum>(i));
    if (bg.panorama[i] && bg.panorama[i]->Id()) {
      mask |= 1 << i;
      glBindTexture(GL_TEXTURE_2D, bg.panorama[i]->Id());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
  glActiveTexture(GL_TEXTURE0);
  glUniform1i(l.bgMask, mask);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glBindVertexArray(emptyVao_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void Renderer::Draw(const FrameDesc& frame, RenderTarget& target, float jitterX, float jitterY) {
  const Locations& l = *loc_;
  target.BeginPass();
  int w = target.Width(), h = target.Height();
  float aspect = static_cast<float>(w) / static_cast<float>(h);
  // The field of view spans the smaller of the two sides.
  float fovy = frame.fieldOfView;
  if (aspect < 1) fovy = 2 * std::atan(std::tan(frame.fieldOfView / 2) / aspect);
  Mat4 projection = Jittered(Mat4::Perspective(fovy, aspect, frame.nearPlane, frame.farPlane),
                             jitterX, jitterY, w, h);
  glDepthMask(GL_TRUE);
  // A background of one colour everywhere (the default) is a clear; gradients and
  // panorama images take the background shader. A single ground colour covers
  // nothing, as in the shader.
  const BackgroundParams& bg = frame.background;
  bool oneColour = bg.skyCount <= 1 && bg.groundCount <= 1;
  for (const Texture* face : bg.panorama) oneColour = oneColour && !(face && face->Id());
  if (oneColour) {
    const Vec3& c = bg.skyColor[0];
    glClearColor(c.x, c.y, c.z, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawBackground(frame, projection);
  }
  glDepthMask(GL_TRUE);  // the background leaves depth writes off

  UploadLights(frame);
  glUseProgram(program_);
  glUniformMatrix4fv(l.projection, 1, GL_FALSE, projection.m);
  glUniform1i(l.fogType, static_cast<int>(frame.fog.type));
  glUniform3f(l.fogColor, frame.fog.color.x, frame.fog.color.y, frame.fog.color.z);
  glUniform1f(l.fogRange, frame.fog.visibilityRange);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);

  // Opaque shapes first in scene order, then transparent ones far to near.
  order_.clear();
  depth_.resize(frame.items.size());
  auto isTransparent = [](const DrawItem& it) {
    return (it.material.transparency > 0 && it.lit) || (it.texture && it.texture->HasAlpha());
  };
  for (size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    if (it.mesh && !it.mesh->Empty() && !isTransparent(it)) order_.push_back(static_cast<std::uint32_t>(i));
  }
  const size_t opaque = order_.size();
  for (size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    if (!it.mesh || it.mesh->Empty() || !isTransparent(it)) continue;
    Vec3 c = (it.mesh->BoundsMin() + it.mesh->BoundsMax()) * 0.5f;
    depth_[i] = (frame.view * it.model).TransformPoint(c).z;
    order_.push_back(static_cast<std::uint32_t>(i));
  }
  // std::sort needs no scratch memory; ties keep scene order.
  std::sort(order_.begin() + static_cast<std::ptrdiff_t>(opaque), order_.end(),
            [&](std::uint32_t a, std::uint32_t b) {
              return depth_[a] != depth_[b] ? depth_[a] < depth_[b] : a < b;
            });

  for (size_t k = 0; k < order_.size(); ++k) {
    const DrawItem& it = frame.items[order_[k]];
    bool transparent = k >= opaque;
    if (transparent && k == opaque) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
      glDepthMask(GL_FALSE);
    }
    Mat4 mv = frame.view * it.model;
    float nm[9];
    NormalMatrix(mv, nm);
    glUniformMatrix4fv(l.modelView, 1, GL_FALSE, mv.m);
    glUniformMatrix3fv(l.normalMatrix, 1, GL_FALSE, nm);
    glUniformMatrix4fv(l.texMatrix, 1, GL_FALSE, it.textureTransform.m);
    bool lines = it.mesh->primitive() != Primitive::Triangles;
    bool lit = it.lit && !lines;
    glUniform1i(l.lit, lit ? 1 : 0);
    glUniform1i(l.hasColor, it.mesh->HasColors() ? 1 : 0);
    const MaterialParams& m = it.material;
    glUniform3f(l.diffuse, m.diffuseColor.x, m.diffuseColor.y, m.diffuseColor.z);
    glUniform3f(l.specular, m.specularColor.x, m.specularColor.y, m.specularColor.z);
    glUniform3f(l.emissive, m.emissiveColor.x, m.emissiveColor.y, m.emissiveColor.z);
    glUniform1f(l.ambient, m.ambientIntensity);
    glUniform1f(l.shininess, m.shininess);
    glUniform1f(l.transparency, it.lit ? m.transparency : 0.0f);
    Vec3 unlit = it.lit ? m.emissiveColor : Vec3{1, 1, 1};
    glUniform3f(l.unlitColor, unlit.x, unlit.y, unlit.z);
    glUniform1i(l.lightFirst, static_cast<GLint>(it.lightFirst));
    glUniform1i(l.lightCount, static_cast<GLint>(it.lightCount));
    if (it.texture && it.texture->Id()) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, it.texture->Id());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, it.repeatS ? GL_REPEAT : GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, it.repeatT ? GL_REPEAT : GL_CLAMP_TO_EDGE);
      glUniform1i(l.texComponents, it.texture->Components());
    } else {
      glUniform1i(l.texComponents, 0);
    }
    // A mirroring transform turns the winding of front faces around.
    const Mat4& md = it.model;
    float det = md.at(0, 0) * (md.at(1, 1) * md.at(2, 2) - md.at(1, 2) * md.at(2, 1)) -
                md.at(0, 1) * (md.at(1, 0) * md.at(2, 2) - md.at(1, 2) * md.at(2, 0)) +
                md.at(0, 2) * (md.at(1, 0) * md.at(2, 1) - md.at(1, 1) * md.at(2, 0));
    glFrontFace(det < 0 ? GL_CW : GL_CCW);
    if (it.mesh->Solid() && !lines) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    } else {
      glDisable(GL_CULL_FACE);
    }
    it.mesh->Draw();
  }
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glFrontFace(GL_CCW);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace pavonix
