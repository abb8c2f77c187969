/* The product site's join address, shared by the core (which builds links
 * with it and accepts only links that begin with it) and the UI program
 * (which rewrites the custom-scheme form into it). A join link is this, the
 * share id, "#" and the share's secret. */
#ifndef NIVOR_BRIDGE_LINK_PREFIX_H
#define NIVOR_BRIDGE_LINK_PREFIX_H

#define NIVOR_LINK_PREFIX "https://nivor.app/j/"

#ifdef __cplusplus
#include <string_view>

namespace nivor::bridge {
inline constexpr std::string_view kLinkPrefix = NIVOR_LINK_PREFIX;
}  // namespace nivor::bridge
#endif

#endif /* NIVOR_BRIDGE_LINK_PREFIX_H */
