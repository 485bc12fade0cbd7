// Writes the files through which Linux desktops know the program, from its version record: the
// desktop entry (name, description, icon, command) and the AppStream metainfo, which carries the
// version that software centres show. Usage: tarnwick_desktop_files <folder>.

#include "platform/mfc/VersionInfo.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

// The version record's file date is 0; software centres want a day.
constexpr const char* kReleaseDate = "2026-12-22";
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || g_afxVersionInfo == nullptr) {
        std::cerr << "usage: tarnwick_desktop_files <folder>\n";
        return 2;
    }
    std::string folder = argv[1];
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

    std::ofstream metainfo(folder + "/" + name + ".metainfo.xml");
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
             << " script, with a frame or time limit.</p>\n"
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
             << "    <release version=\"" << AfxFileVersionText() << "\" date=\"" << kReleaseDate
             << "\"/>\n"
             << "  </releases>\n"
             << "</component>\n";
    return entry && metainfo ? 0 : 1;
}
