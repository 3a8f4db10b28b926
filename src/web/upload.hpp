// The life of an upload: the name it is stored under, the temporary file it
// is received into, the commit over the target, and the sweep of temporary
// files that a killed run left behind.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/http_types.hpp"
#include "http/limits.hpp"

namespace web {

// Name prefix of uploads still being received; such files are never listed.
inline constexpr std::string_view kUploadTempPrefix = ".zentiply-upload-";

// True for the name of an upload still being received.
bool IsUploadTempName(std::string_view name);

// The name an upload is stored under: the client's name after its last "/"
// or "\"; empty when that is no name the save folder can hold.
std::string StoredName(const std::string& clientName);

// Thrown when the upload cannot be written to the save folder. Its text
// says, for the operator, what failed and the system's reason.
class StoreError : public std::runtime_error {
  public:
    StoreError(std::error_code code, const std::string& what);
    const std::error_code& code() const { return code_; }

  private:
    std::error_code code_;
};

struct UploadResult {
    enum class Outcome {
        kNoFile,       // no part "file" with a file name
        kNotSelected,  // a part "file" whose name is empty or cannot be stored
        kReserved,     // a name the program keeps for its own files
        kMisleading,   // a name with invisible or reordering characters
        kCutShort,     // the body ended inside the file's part
        kStored,
    };
    Outcome outcome = Outcome::kNoFile;
    std::string storedName;
};

// Reads a multipart body with `boundary` from the request and stores the first
// file of the field "file" in `folder`, replacing a file of that name only
// once it has arrived whole. The program's own files (`reserved`: the
// message log, the page template; and the program itself), the names of
// uploads still being received, and the libraries the program would load
// from its own folder are never stored: such a name stores nothing. Throws
// MultipartError for a malformed body, StoreError when the folder refuses
// the file, BodyError when the client stops sending.
UploadResult ReceiveUpload(const http::Request& request, const std::string& boundary,
                           const std::string& folder, const std::vector<std::string>& reserved);

// Removes the temporary files in `folder` that no running copy of the
// program writes: those a killed run left behind, of any age.
void RemoveAbandonedUploads(const std::string& folder);

}  // namespace web
