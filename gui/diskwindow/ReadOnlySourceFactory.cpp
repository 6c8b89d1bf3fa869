#include "diskwindow/ReadOnlySourceFactory.h"

namespace kx {
namespace {

class ReadOnlySectorSource final : public SectorSource {
public:
    explicit ReadOnlySectorSource(std::shared_ptr<SectorSource> base) : base_(std::move(base)) {}
    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return base_->sectorSize(); }
    Bytes read(std::uint64_t offset, std::int64_t count) override { return base_->read(offset, count); }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override { base_->cancel(); }

private:
    std::shared_ptr<SectorSource> base_;
};

} // namespace

std::shared_ptr<SectorSource> ReadOnlySourceFactory::openImage(const std::filesystem::path& path, int sectorSize) {
    auto source = base_->openImage(path, sectorSize);
    return source ? std::make_shared<ReadOnlySectorSource>(std::move(source)) : nullptr;
}

std::shared_ptr<SectorSource> ReadOnlySourceFactory::openDevice(const DiskDevice& device, SecretText password) {
    return base_->openDevice(device, std::move(password));
}

} // namespace kx
