/*
 * Applies the origin rule to a loader request before the wrapped loader sees it. CreateRequest
 * settles the origin, resolves the candidates against it, keeps those CheckOrigin accepts and
 * passes them on in their given order. Requests whose origin is no network address go through
 * unchanged.
 */
#include "originguard.h"

#include "pavonix/vrml/origin.h"

namespace pavonix::internal {

bool CheckOrigin(const OriginContext& context, const std::string& origin, const std::string& url) {
  static const std::vector<std::string> none;
  const std::string why = OriginRefusal(origin, url, context.trustedSites ? *context.trustedSites : none);
  if (why.empty()) return true;
  // Without a console the refusal still stands, but silently.
  if (context.console)
    context.console->error(origin, 0, 0,
                           "refused to fetch \"" + url + "\": " + why +
                               " (add the world's host to the trusted sites to allow it)");
  return false;
}

HResult OriginGuard::CreateRequest(const char* baseUrl, const char* const* urls, int count, IRequestSink* sink,
                                   std::uint32_t value, std::uint32_t flags, void* reserved,
                                   IResourceRequest** out) {
  if (!out || !urls) return hr::E_POINTER;
  const std::string base = baseUrl ? baseUrl : "";
  // Requests of the main file's own level come without a base.
  const std::string origin = !base.empty() ? base : context_.mainUrl ? *context_.mainUrl : std::string();
  if (!IsNetworkUrl(origin) || count < 1)
    return inner_->CreateRequest(baseUrl, urls, count, sink, value, flags, reserved, out);
  // The candidates go on resolved, so the host reads exactly the address checked.
  std::vector<std::string> allowed;
  for (int i = 0; i < count; ++i) {
    if (!urls[i] || !*urls[i]) continue;
    std::string url = ResolveUrl(origin, urls[i]);
    if (CheckOrigin(context_, origin, url)) allowed.push_back(std::move(url));
  }
  // Tells refused from missing: addresses given but none allowed fail here, while a list of null
  // or empty entries goes on as it came.
  bool anyGiven = false;
  for (int i = 0; i < count; ++i) anyGiven = anyGiven || (urls[i] && *urls[i]);
  if (anyGiven && allowed.empty()) {
    *out = nullptr;
    return kAccessDenied;
  }
  static const std::vector<std::string> none;
  if (!PublicOriginMayReachPrivateHosts(origin, context_.trustedSites ? *context_.trustedSites : none))
    flags |= kRequestPublicHostsOnly;
  // The pointers lead into the strings of allowed, which must stay unchanged until the call
  // returns.
  std::vector<const char*> list;
  for (const std::string& u : allowed) list.push_back(u.c_str());
  if (list.empty()) return inner_->CreateRequest(baseUrl, urls, count, sink, value, flags, reserved, out);
  return inner_->CreateRequest(origin.c_str(), list.data(), static_cast<int>(list.size()), sink, value, flags,
                               reserved, out);
}

}  // namespace pavonix::internal
