/*
 * Turns a dropped path into a flat list of files and folders, and later reads the content of a
 * listed file. The walk goes depth first and appends a folder before it descends, so a parent
 * index points at an earlier item. The first refusal stops the walk, and make() then returns an
 * empty list with only the reason. Sizes come from lstat during the walk; readFile checks type and
 * size again on the open descriptor, because the file can change in between.
 */
#include "session/ISOImportPlan.h"

#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kx {
namespace {

struct Walker {
    ISOImportPlan& plan;
    std::set<std::pair<dev_t, ino_t>> openFolders;

    void add(const std::filesystem::path& path, std::int64_t parent, int depth) {
        if (plan.refusal != ISOImportPlan::Refusal::none) return;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            // Only the dropped item has a negative parent. An entry further down that cannot be
            // examined is skipped and the plan goes on.
            if (parent < 0) plan.refusal = ISOImportPlan::Refusal::missing;
            return;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return;  // links, pipes, devices, sockets
        if (plan.items.size() >= ISOImportPlan::maxItems) {
            plan.refusal = ISOImportPlan::Refusal::tooMany;
            return;
        }
        std::string name = path.filename().string();
        // A trailing slash leaves the last component empty: "/a/b/" gives "" here, and "b" through
        // its parent path.
        if (name.empty()) name = path.parent_path().filename().string();
        if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            // A record's length is 32 bits; 4 GiB would need several extents.
            if (size > iso9660MaxExtentBytes) {
                plan.refusal = ISOImportPlan::Refusal::tooLarge;
                return;
            }
            plan.items.push_back({path, std::move(name), false, parent, size});
            plan.totalBytes += size;
            return;
        }
        // A bind mount can lead back into the tree without any link.
        const auto id = std::make_pair(info.st_dev, info.st_ino);
        // The dropped item has depth 0, so folders at depths 0 to 63 are listed and one at 64 is
        // left out with its contents. openFolders holds just the folders on the current path.
        if (depth >= ISOImportPlan::maxDepth || openFolders.count(id)) return;
        plan.items.push_back({path, std::move(name), true, parent, 0});
        const auto index = static_cast<std::int64_t>(plan.items.size()) - 1;
        openFolders.insert(id);
        for (const auto& child : sortedNames(path)) add(path / child, index, depth + 1);
        openFolders.erase(id);
    }

    static std::vector<std::string> sortedNames(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened stays in the plan, without contents.
        if (!dir) return names;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

ISOImportPlan ISOImportPlan::make(const std::filesystem::path& dropped) {
    ISOImportPlan plan;
    Walker walker{plan, {}};
    walker.add(dropped, -1, 0);
    if (plan.refusal != Refusal::none) {
        plan.items.clear();
        plan.totalBytes = 0;
    }
    return plan;
}

std::optional<Bytes> ISOImportPlan::readFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path has become a pipe; fstat
    // then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<Bytes> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= iso9660MaxExtentBytes) {
        Bytes bytes(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size fstat gave, and partial content is not
            // returned. An empty file never enters the loop and yields empty bytes, not nothing.
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (ok) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

} // namespace kx
