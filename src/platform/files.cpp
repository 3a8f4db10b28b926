// What both systems do alike with the files they read: the order of the
// steps, over the primitives of files_posix.cpp and files_windows.cpp.
#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/files.hpp"
#include "platform/output_file.hpp"

namespace platform {

InputFile InputFile::Open(const std::string& path, std::error_code& ec) {
    const std::uint64_t endedBefore = CommitsEnded();
    InputFile file = OpenOnce(path, ec);
    if (ec && WaitOutCommitOf(path, endedBefore)) {
        file = OpenOnce(path, ec);
    }
    return file;
}

InputFile::~InputFile() {
    Close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_),
      size_(other.size_),
      mtimeNs_(other.mtimeNs_),
      position_(other.position_) {
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        size_ = other.size_;
        mtimeNs_ = other.mtimeNs_;
        position_ = other.position_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    InputFile file = InputFile::Open(path, ec);
    if (ec) {
        return std::nullopt;
    }
    std::string content(file.Size(), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const std::size_t n = file.ReadAt(got, content.data() + got, content.size() - got, ec);
        if (ec) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    content.resize(got);
    return content;
}

namespace {

// Sends all `n` bytes, waiting for room while the client takes them.
void SendAll(ConnectedSocket& socket, const char* data, std::size_t n,
             std::chrono::milliseconds stall, TransferMeter& meter, std::error_code& ec) {
    while (n > 0) {
        const SendPiece piece{data, n};
        const std::size_t sent = socket.Send(&piece, 1, stall, ec);
        if (ec) {
            return;
        }
        data += sent;
        n -= sent;
        if (!meter.Moved(sent)) {
            ec = std::make_error_code(std::errc::timed_out);
            return;
        }
    }
}

}  // namespace

void InputFile::SendTo(ConnectedSocket& socket, std::uint64_t offset, std::uint64_t length,
                       std::chrono::milliseconds stall, TransferMeter meter, std::error_code& ec) {
    ec.clear();
    if (SendBySystem(socket, offset, length, stall, meter, ec)) {
        return;
    }
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
        const std::size_t got = ReadAt(offset, buffer.get(), want, ec);
        if (ec) {
            return;
        }
        if (got == 0) {
            // The file shrank under us: the answer can no longer be completed.
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        SendAll(socket, buffer.get(), got, stall, meter, ec);
        if (ec) {
            return;
        }
        offset += got;
        length -= got;
    }
}

}  // namespace platform
