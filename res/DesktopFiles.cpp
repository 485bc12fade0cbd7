// Writes the files through which Linux desktops and Debian's tools know the program, from its
// version record: the desktop entry (name, description, icon, command), the AppStream metainfo,
// which carries the version that software centres show, and the package's changelog, whose entry
// carries the same version and day. Usage: tarnwick_desktop_files <folder> <package> <contact>.

#include "platform/mfc/VersionInfo.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The version record's file date is 0; software centres and the changelog want a day.
constexpr std::chrono::year_month_day kReleaseDay{std::chrono::year(2026), std::chrono::December,
                                                  std::chrono::day(22)};
// What a user looking for a program reads; the record's description is the developer's.
constexpr const char* kSummary = "Take still pictures from Windows Media streams and files";
constexpr const char* kGenericName = "Frame Grabber";
// Software centres want a reverse domain name; the desktop entry keeps the program's name, which
// is the name the program gives the desktop for its windows.
constexpr const char* kComponentId = "org.tarnwick.Tarnwick";

std::string VersionString(const char* key)
{
    const AFX_VERSION_INFO* info = g_afxVersionInfo;
    for (int i = 0; info != nullptr && i < info->stringCount; ++i) {
        if (std::string(info->strings[i].key) == key)
            return info->strings[i].value;
    }
    return {};
}

// 2026-12-22, as AppStream writes a day.
std::string IsoDay(const std::chrono::year_month_day& day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// Tue, 22 Dec 2026 00:00:00 +0000, as a Debian changelog's signature line dates an entry.
std::string MailDay(const std::chrono::year_month_day& day)
{
    static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned weekday = std::chrono::weekday(std::chrono::sys_days(day)).c_encoding();
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d 00:00:00 +0000", kWeekdays[weekday],
                  static_cast<unsigned>(day.day()), kMonths[static_cast<unsigned>(day.month()) - 1],
                  static_cast<int>(day.year()));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || g_afxVersionInfo == nullptr) {
        std::cerr << "usage: tarnwick_desktop_files <folder> <package> <contact>\n";
        return 2;
    }
    std::string folder = argv[1];
    std::string package = argv[2];
    std::string contact = argv[3];
    std::string name = VersionString("InternalName");

    std::ofstream entry(folder + "/" + name + ".desktop");
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << name << "\n"
          << "GenericName=" << kGenericName << "\n"
          << "Comment=" << kSummary << "\n"
          << "Icon=" << name << "\n"
          << "Exec=" << name << "\n"
          << "Terminal=false\n"
          << "Categories=AudioVideo;Video;\n"
          << "Keywords=ASF;WMV;Windows Media;MMS;stream;frame;snapshot;BMP;\n";

    // Named after its component, as AppStream finds it.
    std::ofstream metainfo(folder + "/" + kComponentId + ".metainfo.xml");
    metainfo << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<component type=\"desktop-application\">\n"
             << "  <id>" << kComponentId << "</id>\n"
             << "  <name>" << name << "</name>\n"
             << "  <metadata_license>FSFAP</metadata_license>\n"
             << "  <summary>" << kSummary << "</summary>\n"
             << "  <description>\n"
             << "    <p>Takes still pictures from a Windows Media (ASF) stream or file and writes"
             << " them as 24-bit BMP files: every frame as a numbered file, or the last frame"
             << " as one file.</p>\n"
             << "    <p>The command tarnwick-capture does the same capture from a terminal or a"
             << " script, with a frame or time limit, and writes PNG or JPEG files too, at the"
             << " size asked for.</p>\n"
             << "  </description>\n"
             << "  <launchable type=\"desktop-id\">" << name << ".desktop</launchable>\n"
             << "  <icon type=\"stock\">" << name << "</icon>\n"
             << "  <categories>\n"
             << "    <category>AudioVideo</category>\n"
             << "    <category>Video</category>\n"
             << "  </categories>\n"
             << "  <provides>\n"
             << "    <binary>" << name << "</binary>\n"
             << "    <binary>tarnwick-capture</binary>\n"
             << "  </provides>\n"
             << "  <content_rating type=\"oars-1.1\"/>\n"
             << "  <releases>\n"
             << "    <release version=\"" << AfxFileVersionText() << "\" date=\""
             << IsoDay(kReleaseDay) << "\"/>\n"
             << "  </releases>\n"
             << "</component>\n";

    // The project packages itself (a native package), so the package's changelog is the
    // program's: one entry per release.
    std::ofstream changelog(folder + "/changelog");
    changelog << package << " (" << AfxFileVersionText() << ") unstable; urgency=medium\n\n"
              << "  * First release: the capture dialog " << name << " and the command\n"
              << "    tarnwick-capture, which write the pictures of a Windows Media (ASF)\n"
              << "    stream or file as 24-bit BMP files.\n\n"
              << " -- " << contact << "  " << MailDay(kReleaseDay) << "\n";
    return entry && metainfo && changelog ? 0 : 1;
}
