#include "console/console.hpp"
#include "settings/settings.hpp"
#include "util/separators.hpp"

namespace settings {

std::string TipsText(const Settings& settings, const std::string& invocation) {
    const std::string reset(console::kReset);
    std::string text;
    text += std::string(console::kYellowPadded) + "【Quorvath】" + reset + "\n";
    text += "注意事项:\n";
    text += "\t1. 确保在同一网段下, 如同一热点或 WIFI 等\n";
    text += "\t2. 涉及到路径问题, 建议使用英文反斜杠号或使用双引号\n";
    text += "\t3. 设置好的目录, 系统会自动创建文件夹, 不必人为创建\n";
    text += "\t4. 共享文件夹不易过大, 加载需要一定时间\n";
    text += "初始化默认配置:\n";
    text += "\t1. port = " + std::to_string(settings.port) + "\n";
    text += "\t2. sharingDirectory = " + util::SlashBackslash(settings.sharingDirectory) + "\n";
    text += "\t3. staticDirectory = " + util::SlashBackslash(settings.staticDirectory) + "\n";
    text += "若更改配置, 在终端输入" + std::string(console::kCyan) + " " + invocation + " --h " +
            reset + "查看文档...\n";
    return text;
}

void Tips(const Settings& settings, const std::string& invocation) {
    console::Write(TipsText(settings, invocation));
}

}  // namespace settings
