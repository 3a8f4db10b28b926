// UTILS: the program's stateless operations under one name. Each is
// written in the folder of the subsystem it serves; this class only gathers
// them from every layer, so it stands with the entry sequence, above them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"
#include "util/separators.hpp"
#include "util/time_stamp.hpp"
#include "web/file_list.hpp"
#include "web/messages.hpp"

class UTILS {
  public:
    UTILS() = delete;

    static std::string SlashBackslash(std::string_view text, bool toForward = true) {
        return util::SlashBackslash(text, toForward);
    }
    // Throws web::SharedFolderMissing, which the page's route turns into the
    // program's end.
    static web::FileList RecursiveGetFiles(const std::string& directory, const std::string& s) {
        return web::RecursiveGetFiles(directory, s);
    }
    static std::string GetTime() { return util::GetTime(); }
    static void SaveMessage(const std::string& path, const std::string& ip,
                            const std::string& currentTime, const std::string& text) {
        web::SaveMessage(path, ip, currentTime, text);
    }
    static std::string GetDesktopPath() { return settings::GetDesktopPath(); }
    static settings::Settings GetParameters(const std::vector<std::string>& words) {
        return settings::GetParameters(words);
    }
    static void Tips(const settings::Settings& settings, const std::string& invocation) {
        settings::Tips(settings, invocation);
    }
};
