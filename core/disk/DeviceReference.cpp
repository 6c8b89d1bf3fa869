/*
 * Turns a DiskDevice into a DeviceReference and back, keeps the reference as a JSON file, and
 * finds the attached disk it belongs to. Saving runs from initFromDevice through writeFile and
 * encode; opening runs from readFile through decode to resolveAttachedDevice and matchDevice.
 * Unknown values stay apart from known ones along the way: encode leaves them out, decode leaves
 * them unset, and matchDevice compares only what was saved.
 */
#include "disk/DeviceReference.h"

#include "disk/DiskDeviceEnumerator.h"
#include "disk/DiskUtility.h"
#include "foundation/ByteCountText.h"
#include "foundation/PrivateFolder.h"
#include "foundation/RegularFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace kx {

namespace {

// A reference is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t fileSizeLimit = 1u << 20;

// False means that the key is there with a wrong type or range; an absent or null key answers true
// and leaves the field unset. The field's own type picks the check at compile time, and the last
// branch serves int.
template <typename T>
bool readOptional(const nlohmann::json& object, const char* key, std::optional<T>& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        into = it->get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
        into = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // The parser holds whole numbers from 0 up as unsigned and negative ones as signed, so 512
        // passes and -1 is refused. 512.0 is a floating-point number and is refused too.
        if (it->is_number_unsigned()) into = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) into = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else return false;
    } else {
        if (!it->is_number_integer()) return false;
        auto value = it->get<std::int64_t>();
        // Checked in 64 bits before narrowing: 4294967808 would otherwise turn into 512.
        if (value < INT32_MIN || value > INT32_MAX) return false;
        into = static_cast<int>(value);
    }
    return true;
}

} // namespace

DeviceReference DeviceReference::initFromDevice(const DiskDevice& device) {
    DeviceReference reference;
    reference.bsdName = device.bsdName;
    reference.size = device.size;
    reference.deviceModel = device.deviceModel;
    reference.blockSize = device.blockSize;
    reference.isRemovable = device.isRemovable;
    reference.isInternal = device.isInternal;
    reference.busProtocol = device.busProtocol;
    reference.isBootDisk = device.isBootDisk;
    reference.partitionScheme = device.partitionScheme;
    reference.serialNumber = device.serialNumber;
    reference.wwn = device.wwn;
    reference.partitionTableUUID = device.partitionTableUUID;
    // A backing file names the device only while it can be told from another
    // file by that name: a deleted or unreadable one cannot.
    if (const auto& backing = device.loopBackingFile; backing && backing->fileDevice && backing->fileInode) {
        // The four fields are set together or not at all. Without them matchDevice() has to rely
        // on the other identities, and with none of those it matches nothing.
        reference.loopBackingFile = backing->path;
        reference.loopBackingDevice = backing->fileDevice;
        reference.loopBackingInode = backing->fileInode;
        reference.loopBackingOffset = backing->offset;
    }
    return reference;
}

// The result describes the disk as it was saved and does not show that it is attached;
// resolveAttachedDevice() answers that.
DiskDevice DiskDevice::initFromReference(const DeviceReference& reference) {
    // Unlike the enumeration, an unknown disk counts as removable and external.
    DiskDevice device;
    device.bsdName = reference.bsdName;
    device.size = reference.size;
    device.deviceModel = reference.deviceModel;
    device.busProtocol = reference.busProtocol;
    // Here the difference between unknown and known is lost: a missing block size becomes 512, and
    // a reference made from this device again would save 512 as known.
    device.blockSize = reference.blockSize.value_or(512);
    device.isRemovable = reference.isRemovable.value_or(true);
    device.isInternal = reference.isInternal.value_or(false);
    device.isBootDisk = reference.isBootDisk.value_or(false);
    device.partitionScheme = reference.partitionScheme.value_or("");
    device.serialNumber = reference.serialNumber;
    device.wwn = reference.wwn;
    device.partitionTableUUID = reference.partitionTableUUID;
    // Device and inode may stay unknown, while a missing offset becomes 0, the same start that
    // matchDevice() assumes.
    if (reference.loopBackingFile)
        device.loopBackingFile = LoopBackingFile{*reference.loopBackingFile, reference.loopBackingDevice,
                                                 reference.loopBackingInode, reference.loopBackingOffset.value_or(0)};
    return device;
}

std::string DeviceReference::encode() const {
    nlohmann::json object = nlohmann::json::object();  // keys come out sorted
    object["bsdName"] = bsdName;
    object["size"] = size;
    // Unset fields are left out instead of written as null; decode() takes both alike.
    if (deviceModel) object["deviceModel"] = *deviceModel;
    if (blockSize) object["blockSize"] = *blockSize;
    if (isRemovable) object["isRemovable"] = *isRemovable;
    if (isInternal) object["isInternal"] = *isInternal;
    if (busProtocol) object["busProtocol"] = *busProtocol;
    if (isBootDisk) object["isBootDisk"] = *isBootDisk;
    if (partitionScheme) object["partitionScheme"] = *partitionScheme;
    if (serialNumber) object["serialNumber"] = *serialNumber;
    if (wwn) object["wwn"] = *wwn;
    if (partitionTableUUID) object["partitionTableUUID"] = *partitionTableUUID;
    if (loopBackingFile) object["loopBackingFile"] = *loopBackingFile;
    if (loopBackingDevice) object["loopBackingDevice"] = *loopBackingDevice;
    if (loopBackingInode) object["loopBackingInode"] = *loopBackingInode;
    if (loopBackingOffset) object["loopBackingOffset"] = *loopBackingOffset;
    // With the replace handler, text that is not valid UTF-8 goes out with U+FFFD in it; the
    // library's default handler would throw.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<DeviceReference> DeviceReference::decode(ByteView bytes) {
    // Checked here as well as in readFile(), since decode() can be called with bytes from
    // elsewhere.
    if (bytes.size() > fileSizeLimit) return std::nullopt;
    // The last argument turns parser exceptions off, so a syntax error yields a discarded value
    // instead.
    auto object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto name = object.find("bsdName");
    auto size = object.find("size");
    if (name == object.end() || !name->is_string() || size == object.end()) return std::nullopt;
    DeviceReference reference;
    reference.bsdName = name->get<std::string>();
    if (!DiskUtility::isPlainDeviceName(reference.bsdName)) return std::nullopt;
    if (size->is_number_unsigned()) reference.size = size->get<std::uint64_t>();
    else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) reference.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
    else return std::nullopt;
    // One bad key voids the whole reference. Were a broken serialNumber just passed over,
    // matchDevice() would have less to compare and could accept a disk that the full reference
    // rules out.
    if (!readOptional(object, "deviceModel", reference.deviceModel) ||
        !readOptional(object, "blockSize", reference.blockSize) ||
        !readOptional(object, "isRemovable", reference.isRemovable) ||
        !readOptional(object, "isInternal", reference.isInternal) ||
        !readOptional(object, "busProtocol", reference.busProtocol) ||
        !readOptional(object, "isBootDisk", reference.isBootDisk) ||
        !readOptional(object, "partitionScheme", reference.partitionScheme) ||
        !readOptional(object, "serialNumber", reference.serialNumber) || !readOptional(object, "wwn", reference.wwn) ||
        !readOptional(object, "partitionTableUUID", reference.partitionTableUUID) ||
        !readOptional(object, "loopBackingFile", reference.loopBackingFile) ||
        !readOptional(object, "loopBackingDevice", reference.loopBackingDevice) ||
        !readOptional(object, "loopBackingInode", reference.loopBackingInode) ||
        !readOptional(object, "loopBackingOffset", reference.loopBackingOffset))
        return std::nullopt;
    return reference;
}

// A file that cannot be read and one that decode() refuses give the same empty answer, so callers
// cannot tell the reasons apart.
std::optional<DeviceReference> DeviceReference::readFile(const std::filesystem::path& path) {
    std::string text;
    if (RegularFile::read(path, fileSizeLimit, text) != RegularFile::Status::read) return std::nullopt;
    return decode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string DeviceReference::fileName(const DeviceReference& reference) {
    // An empty model falls back to the device name just as a missing one does.
    std::string name = reference.deviceModel && !reference.deviceModel->empty() ? *reference.deviceModel : reference.bsdName;
    // The cap keeps the value within a signed 64-bit range. It touches the label alone, as
    // encode() writes the full size.
    const std::uint64_t size = std::min<std::uint64_t>(reference.size, static_cast<std::uint64_t>(INT64_MAX));
    // The size as the disk windows and the chooser write it.
    std::string text = name + " (" + binaryByteCountText(size) + ")";
    // Runs over the whole label, so that it stays a single path component: a model "A/B" becomes
    // "A-B". The cast matters for UTF-8 bytes from 0x80 up, which are negative where char is
    // signed and would pass for control characters.
    for (char& c : text)
        if (c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '-';
    return text + "." + fileExtension;
}

std::filesystem::path DeviceReference::storageFolder() { return PrivateFolder::dataRoot() / "Laufwerke"; }

std::optional<std::filesystem::path> DeviceReference::writeFile(const DeviceReference& reference) {
    return writeFile(reference, storageFolder());
}

std::optional<std::filesystem::path> DeviceReference::writeFile(const DeviceReference& reference,
                                                                const std::filesystem::path& folder) {
    auto path = folder / fileName(reference);
    // An empty scheme counts as none, because initFromReference() turns a missing one into empty
    // text. The scheme is not part of the file name, so the file found here is the very one about
    // to be replaced.
    if (!reference.partitionScheme || reference.partitionScheme->empty()) {
        if (auto saved = readFile(path); saved && saved->partitionScheme && !saved->partitionScheme->empty()) {
            DeviceReference copy = reference;
            copy.partitionScheme = saved->partitionScheme;
            // Goes one level deep at most: the copy has a scheme, so the second call skips the
            // lookup and writes to the same path.
            return writeFile(copy, folder);
        }
    }
    // The folder has to exist before the file can be written; if either step fails, the answer is
    // empty and no path is given out.
    if (!PrivateFolder::make(folder) || !PrivateFolder::writeFileAtomically(path, reference.encode()))
        return std::nullopt;
    return path;
}

std::optional<DiskDevice> DeviceReference::resolveAttachedDevice(const DeviceReference& reference,
                                                                 const DiskDeviceEnumerator& enumerator) {
    // A failed enumeration looks to the caller like a disk that is not attached. Exceptions of
    // other types pass through.
    try {
        // A loop device is listed only when asked for; a real disk is looked
        // for among real disks alone, so that an image of it is no rival.
        DiskDeviceEnumerator::Options options;
        options.includeVirtualDevices = DiskDeviceEnumerator::isVirtualDiskName(reference.bsdName);
        return matchDevice(enumerator.enumerateDevices(options), reference);
    } catch (const DiskEnumerationError&) {
        return std::nullopt;
    }
}

std::optional<DiskDevice> DeviceReference::matchDevice(const std::vector<DiskDevice>& devices,
                                                       const DeviceReference& reference) {
    if (!reference.serialNumber && !reference.wwn && !reference.partitionTableUUID && !reference.loopBackingFile)
        return std::nullopt;
    // One-sided on purpose of the saved value: what was not saved is no objection, but a saved
    // serial number that the attached disk lacks, or has differently, rules the disk out.
    auto agrees = [](const std::optional<std::string>& saved, const std::optional<std::string>& attached) {
        return !saved || saved == attached;
    };
    // The same file (a copy of it, or another file in its place, is not),
    // shown from the same byte on.
    auto sameBacking = [&](const std::optional<LoopBackingFile>& attached) {
        // Without a saved backing file this test does not object, and the other identities decide.
        if (!reference.loopBackingFile) return true;
        // Unknown values on both sides are no proof of the same file.
        return attached && reference.loopBackingDevice && reference.loopBackingInode && attached->fileDevice &&
               attached->fileInode && attached->path == *reference.loopBackingFile &&
               attached->fileDevice == reference.loopBackingDevice && attached->fileInode == reference.loopBackingInode &&
               attached->offset == reference.loopBackingOffset.value_or(0);
    };
    std::optional<DiskDevice> found;
    // The scan goes on after a first fit, because only a full pass shows that it is the only one.
    // If the first and third of three disks fit, found is set at the first and the third ends the
    // search with nothing. Cloned disks can share their size and partition table UUID, so a saved
    // UUID alone need not single out one disk.
    for (const auto& device : devices) {
        // The size must agree to the byte, and every test must pass; a single disagreement skips
        // the device, however well the rest fits.
        if (device.size != reference.size || !agrees(reference.serialNumber, device.serialNumber) ||
            !agrees(reference.wwn, device.wwn) || !agrees(reference.partitionTableUUID, device.partitionTableUUID) ||
            !sameBacking(device.loopBackingFile))
            continue;
        if (found) return std::nullopt;
        found = device;
    }
    return found;
}

} // namespace kx
