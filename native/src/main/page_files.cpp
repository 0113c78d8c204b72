#include <cstdlib>
#include <fstream>
#include <sstream>

#include "main/assets.hpp"
#include "main/page_view.hpp"

namespace velmora::shell {

bool page_file(std::string_view path, std::string& bytes) {
    const bool served = is_page_file(path);
#ifdef VELMORA_DEV_ENDPOINTS
    if (const char* root = std::getenv("VELMORA_DEV_PAGE_ROOT"); root && *root) {
        // A test page may bring files of its own; nothing outside the folder.
        if (path.find("..") != std::string_view::npos) return false;
        std::ifstream in(std::string(root) + std::string(path), std::ios::binary);
        if (!in) return false;
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
        return true;
    }
#endif
    if (!served) return false;
    return embedded_bytes(path, bytes);
}

}  // namespace velmora::shell
