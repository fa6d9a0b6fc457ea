// Which platform commands a page may call, from which window and origin.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::access {

enum class OriginKind { local, remote };

struct CallOrigin {
  OriginKind kind = OriginKind::local;
  std::string url;  // remote only
};

struct CommandGrant;  // defined in access_control.cpp's headers

enum class Verdict {
  run_platform,  // a granted "plugin:" command
  run_own,       // an own command from a local origin
  refused,       // answer "Command <name> not allowed by ACL"
};

struct Decision {
  Verdict verdict;
  std::string refusal;  // set when refused
};

class AccessControl;

// The decision for one call whose invoke key has been checked.
Decision decide_call(const AccessControl& acl, std::string_view command,
                     std::string_view window_label,
                     std::string_view webview_label, const CallOrigin& origin);

}  // namespace zorvin::access
