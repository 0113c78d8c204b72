#include "platform/host.hpp"

namespace velmora::platform {

SystemHost::SystemHost()
    : runner_(make_system_runner()),
      folders_(make_system_folders()),
      env_(make_system_environment()),
      elevation_(make_system_elevation()),
      credentials_(make_system_credential_store()) {}

}  // namespace velmora::platform
