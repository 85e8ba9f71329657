/*
 * Scans one directory with readdir, filtering names through fnmatch; the open stream and current
 * entry sit in a heap record that lives as long as the object.
 */
#include "glob.h"

#include <dirent.h>
#include <fnmatch.h>

namespace glob {

struct glob_impl {
    std::string file_pattern;
    DIR* dir = nullptr;
    struct dirent* dir_entry = nullptr;
};

glob::glob(const std::string& pattern) : impl_(new glob_impl) { open(pattern); }

glob::~glob() {
    close();
    delete impl_;
}

void glob::open(const std::string& pattern) {
    close();
    std::string directory = ".";
    std::string file = pattern;
    const std::string::size_type slash = pattern.rfind('/');
    if (slash != std::string::npos) {
        directory = pattern.substr(0, slash);
        file = pattern.substr(slash + 1);
    }
    impl_->file_pattern = file;
    if (directory.empty()) return;
    impl_->dir = ::opendir(directory.c_str());
    if (impl_->dir != nullptr) next();
}

void glob::close() {
    if (impl_->dir != nullptr) ::closedir(impl_->dir);
    // The entry points into storage owned by the stream, so both are reset together; a repeated
    // close then does nothing.
    impl_->dir = nullptr;
    impl_->dir_entry = nullptr;
}

bool glob::next() {
    if (impl_->dir == nullptr) return false;
    // Exhaustion leaves the entry null, which turns is_valid false while the directory stays open.
    while ((impl_->dir_entry = ::readdir(impl_->dir)) != nullptr) {
        if (::fnmatch(impl_->file_pattern.c_str(), impl_->dir_entry->d_name,
                      FNM_NOESCAPE | FNM_PERIOD | FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

std::string glob::current_match() const {
    return impl_->dir_entry != nullptr ? std::string(impl_->dir_entry->d_name) : std::string();
}

bool glob::is_valid() const { return impl_->dir != nullptr && impl_->dir_entry != nullptr; }

}  // namespace glob
