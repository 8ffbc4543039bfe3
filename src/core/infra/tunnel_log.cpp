/*
 * Checks a helper-reported log path before it is opened. It expands "~", refuses relative paths
 * and ".desktop" names, and resolves links with realpath. It then requires a regular file with no
 * execute bit and checks the resolved name against ".desktop" again. Each refusal is logged with
 * the original path and its reason, and gives none.
 */
#include "infra/tunnel_log.h"

#include "infra/infra_log.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace penlow {

namespace {

// For example, "~/x.log" with home "/home/a" gives "/home/a/x.log". Forms such as "~user" stay as
// written and then fail the absolute-path check.
QString expandHome(const QString& path, const QString& home) {
    if (path == u'~')
        return home;
    if (path.startsWith(QStringLiteral("~/")))
        return home + path.mid(1);
    return path;
}

bool isLauncher(const QString& path) {
    return path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive);
}

std::optional<QString> refuse(const QString& path, const char* reason) {
    qCWarning(infraLog) << "Tunnel log not opened:" << path << reason;
    return std::nullopt;
}

} // namespace

std::optional<QString> TunnelLog::openablePath(const QString& path, const QString& home) {
    const QString expanded = expandHome(path, home);
    if (!QDir::isAbsolutePath(expanded))
        return refuse(path, "is not an absolute path");
    if (isLauncher(expanded))
        return refuse(path, "is a desktop launcher");
    const QByteArray encoded = QFile::encodeName(expanded);
    // realpath resolves every link and dot segment, so the checks below apply to the file itself,
    // not to a link.
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved)
        return refuse(path, "does not exist");
    const QByteArray real(resolved);
    ::free(resolved);
    struct stat info {};
    if (::stat(real.constData(), &info) != 0)
        return refuse(path, "cannot be read");
    if (!S_ISREG(info.st_mode))
        return refuse(path, "is not a regular file");
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return refuse(path, "may be executed");
    const QString target = QFile::decodeName(real);
    // Checked again after resolution, so a ".log" link that leads to a launcher is still refused.
    if (isLauncher(target))
        return refuse(path, "leads to a desktop launcher");
    return target;
}

} // namespace penlow
