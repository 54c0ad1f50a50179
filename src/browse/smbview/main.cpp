// dovrel-smb-view: lists an SMB server's shares through GVfs, as `smbutil view -N //host` does.
//
//   dovrel-smb-view view -N //HOST[:PORT]
//   dovrel-smb-view view --login //HOST[:PORT]
//
// With -N the server is opened with the credential saved in the keyring and a mount operation
// that aborts every question, so no password is ever asked for. With --login, standard input
// holds a user name ("DOMAIN\user" allowed) on its first line and the password after it, to
// its end: a login question is answered once with them and GVfs saves the password in the
// keyring, as a file manager's "Remember forever" does. Neither ever reaches the command line,
// and the password is wiped once the server has answered.
//
// The output is the column layout of a share listing: a header, a dashed separator, one line
// per share (name, type, comment, columns apart by at least two spaces) and a trailer "N shares
// listed". A failure is one line on standard error and exit status 1, or 3 when the server
// wants a user name and password that it was not given (or refused the ones given); a wrong
// command line, exit status 2. With --login, exit status 4 says the shares were listed without
// the login being asked for (so it was neither checked nor saved).

#include "platform/linux/QuietMount.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr guint kMountTimeoutMs = 10000; // the caller gives up at 12 s

struct Share
{
    std::string name;
    std::string type;
    std::string comment;
};

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional decimal port. Only
// these characters can reach the address given to GIO.
bool parseServer(const std::string& text, std::string& host, std::string& port)
{
    std::string rest = text;
    if (rest.rfind("//", 0) != 0) {
        return false;
    }
    rest.erase(0, 2);
    std::string::size_type hostEnd = std::string::npos;
    if (!rest.empty() && rest.front() == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos || hostEnd < 2) {
            return false;
        }
        host = rest.substr(0, hostEnd + 1);
        for (const char c : host.substr(1, host.size() - 2)) {
            if (!g_ascii_isxdigit(c) && c != ':' && c != '.') {
                return false;
            }
        }
        rest.erase(0, hostEnd + 1);
    } else {
        const std::string::size_type colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
        if (host.empty() || host.front() == '-' || host.front() == '.') {
            return false;
        }
        for (const char c : host) {
            if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') {
                return false;
            }
        }
    }
    port.clear();
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
            return false;
        }
        port = rest.substr(1);
        for (const char c : port) {
            if (!g_ascii_isdigit(c)) {
                return false;
            }
        }
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) {
            return false;
        }
    }
    return true;
}

void onUnmounted(GObject* source, GAsyncResult* result, gpointer data)
{
    g_mount_unmount_with_operation_finish(G_MOUNT(source), result, nullptr);
    *static_cast<bool*>(data) = true;
}

constexpr int kNeedsLogin = 3;
constexpr int kNotAsked = 4;

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

// The whole of standard input, at most `limit` bytes; false when it holds more.
bool readInput(std::string& into, std::size_t limit)
{
    char buffer[512];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        into.append(buffer, got);
        explicit_bzero(buffer, sizeof buffer);
        if (into.size() > limit) {
            return false;
        }
        if (got < sizeof buffer) {
            return !std::ferror(stdin);
        }
    }
}

void wipe(std::string& text)
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

// Columns are told apart by runs of two or more blanks: keep each field free of them.
std::string oneColumn(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = (*p == '\t' || *p == '\n' || *p == '\r') ? ' ' : *p;
        if (c == ' ' && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const bool withLogin = argc == 4 && std::strcmp(argv[2], "--login") == 0;
    if (argc != 4 || std::strcmp(argv[1], "view") != 0 || (std::strcmp(argv[2], "-N") != 0 && !withLogin)) {
        std::fprintf(stderr, "usage: dovrel-smb-view view -N|--login //HOST[:PORT]\n");
        return 2;
    }
    std::string host;
    std::string port;
    if (!parseServer(argv[3], host, port)) {
        std::fprintf(stderr, "dovrel-smb-view: not a server address: %s\n", argv[3]);
        return 2;
    }
    const std::string uri = "smb://" + host + (port.empty() ? "" : ":" + port) + "/";

    QuietMount::LoginOffer offer;
    std::string login;
    std::string user;
    std::string domain;
    std::string password;
    if (withLogin) {
        if (!readInput(login, 4096)) {
            const bool tooLong = login.size() > 4096;
            wipe(login);
            return fail(tooLong ? "dovrel-smb-view: the user name and password are too long (4 KB at most)"
                                : "dovrel-smb-view: the login on standard input could not be read",
                        2);
        }
        const std::string::size_type lineEnd = login.find('\n');
        user = login.substr(0, lineEnd);
        password = lineEnd == std::string::npos ? std::string() : login.substr(lineEnd + 1);
        wipe(login);
        if (const std::string::size_type slash = user.find('\\'); slash != std::string::npos && slash > 0) {
            domain = user.substr(0, slash);
            user.erase(0, slash + 1);
        }
        if (user.empty() || password.empty() || password.find('\0') != std::string::npos) {
            wipe(password);
            return fail("dovrel-smb-view: a user name and a password are needed", 2);
        }
        offer = {QuietMount::Login::given, user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str()};
    }

    GFile* server = g_file_new_for_uri(uri.c_str());
    GMainContext* context = g_main_context_default();
    QuietMount::LoginSeen seen;
    GError* mountError = QuietMount::mountEnclosingVolume(server, context, kMountTimeoutMs, offer, &seen);
    wipe(password);
    const bool mountedHere = mountError == nullptr;
    int status = 0;
    if (mountError && !g_error_matches(mountError, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
        if (g_error_matches(mountError, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED) ||
            g_error_matches(mountError, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
            status = withLogin ? fail(host + " refused the user name or password.", kNeedsLogin)
                               : fail("No saved password for " + host + ".", kNeedsLogin);
        } else if (withLogin && seen.asked) {
            // Asked, answered once, and still not in: GVfs's own words for a refusal vary.
            status = fail(host + " refused the user name or password (" + mountError->message + ").", kNeedsLogin);
        } else if (g_error_matches(mountError, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            status = fail("Timed out contacting " + host + ".");
        } else {
            status = fail(mountError->message);
        }
    }
    g_clear_error(&mountError);

    std::vector<Share> shares;
    if (status == 0) {
        GError* error = nullptr;
        GFileEnumerator* children = g_file_enumerate_children(
            server, "standard::name,standard::display-name,standard::type,standard::content-type,smb::comment",
            G_FILE_QUERY_INFO_NONE, nullptr, &error);
        while (children) {
            GFileInfo* info = g_file_enumerator_next_file(children, nullptr, &error);
            if (!info) {
                break;
            }
            const GFileType type = g_file_info_get_file_type(info);
            const char* contentType = g_file_info_get_content_type(info);
            const bool disk = (type == G_FILE_TYPE_MOUNTABLE || type == G_FILE_TYPE_DIRECTORY) &&
                              (!contentType || std::strcmp(contentType, "inode/directory") == 0);
            shares.push_back({oneColumn(g_file_info_get_display_name(info)), disk ? "Disk" : "Other",
                              oneColumn(g_file_info_get_attribute_string(info, "smb::comment"))});
            g_object_unref(info);
        }
        if (children) {
            g_object_unref(children);
        }
        if (error) {
            status = fail(error->message);
            g_error_free(error);
        }
    }

    if (status == 0) {
        std::printf("%-32s  %-8s  %s\n", "Share", "Type", "Comments");
        std::printf("-------------------------------\n");
        for (const Share& share : shares) {
            std::printf("%-32s  %-8s  %s\n", share.name.c_str(), share.type.c_str(), share.comment.c_str());
        }
        std::printf("\n%zu shares listed\n", shares.size());
        std::fflush(stdout);
    }

    // Leave GVfs as it was: the server's listing mount goes again if this run made it.
    if (mountedHere) {
        if (GMount* mount = g_file_find_enclosing_mount(server, nullptr, nullptr)) {
            bool unmounted = false;
            g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, &onUnmounted,
                                           &unmounted);
            GSource* limit = g_timeout_source_new(2000);
            bool late = false;
            g_source_set_callback(
                limit, [](gpointer flag) -> gboolean {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &late, nullptr);
            g_source_attach(limit, context);
            while (!unmounted && !late) {
                g_main_context_iteration(context, TRUE);
            }
            g_source_destroy(limit);
            g_source_unref(limit);
            g_object_unref(mount);
        }
    }
    g_object_unref(server);
    // Listed, but the typed login was never put to the server (a login made earlier, or the
    // keyring's, let it in): nothing about it was checked or saved.
    if (status == 0 && withLogin && !seen.asked) {
        return kNotAsked;
    }
    return status;
}
