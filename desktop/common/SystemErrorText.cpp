// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemErrorText.h"

#include "platform/LastError.h"

#include <QCoreApplication>

#include <cerrno>

namespace
{
// The texts are looked up in the "SystemErrorText" translation context. Without a translator, the
// Chinese source text itself is returned.
QString Text(const char* source)
{
    return QCoreApplication::translate("SystemErrorText", source);
}
} // namespace

QString SystemErrorText(int errnoValue)
{
    switch (errnoValue)
    {
    case EAGAIN:
        return Text("资源暂时不可用");
    case EACCES:
    // EACCES and EPERM share one text.
    case EPERM:
        return Text("权限不够");
    case EROFS:
        return Text("文件系统是只读的");
    case ENOENT:
        return Text("没有那个文件或目录");
    case ENOTDIR:
        return Text("路径中有一段不是目录");
    case EISDIR:
        return Text("这是一个目录，不是文件");
    case ENOSPC:
        return Text("磁盘空间不足");
    case EIO:
        return Text("输入/输出错误");
    case EBUSY:
        return Text("设备或资源忙");
    case EMFILE:
    case ENFILE:
        return Text("打开的文件过多");
    case ENOMEM:
        return Text("内存不足");
    case ENAMETOOLONG:
        return Text("文件名过长");
    case EDQUOT:
        return Text("超出磁盘配额");
    default:
        // An errno value missing from the table is shown as its number, for example 9999 gives
        // "系统错误 9999".
        return Text("系统错误 %1").arg(errnoValue);
    }
}

// Each Windows code listed here is turned into an errno value and gets that value's text from
// SystemErrorText.
QString WindowsErrorText(DWORD errorCode)
{
    // The codes this program's files report, each said as its errno counterpart is.
    switch (errorCode)
    {
    case ERROR_FILE_NOT_FOUND:
        return SystemErrorText(ENOENT);
    case ERROR_PATH_NOT_FOUND:
        return SystemErrorText(ENOTDIR);
    case ERROR_ACCESS_DENIED:
        return SystemErrorText(EACCES);
    case ERROR_DISK_FULL:
        return SystemErrorText(ENOSPC);
    case ERROR_LOCK_VIOLATION:
        return SystemErrorText(EAGAIN);
    case ERROR_SHARING_VIOLATION:
        return SystemErrorText(EBUSY);
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return SystemErrorText(EIO);
    case ERROR_FILENAME_EXCED_RANGE:
        return SystemErrorText(ENAMETOOLONG);
    default:
        // An unknown code keeps its number, printed as the unsigned DWORD value.
        return Text("系统错误 %1").arg(errorCode);
    }
}
