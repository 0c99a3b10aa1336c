// The storage file driver's file calls for tests that cut a write at one
// step: the real calls, a journal of what they touched, and one call that
// fails as a full disk or a dying card fails it.
#pragma once

#include "nvs_file_posix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// The failing call: `op` on the file named `name` (the last part of its
// path; "dir" for the folder). oxel_drvNvsFileOsSet(nullptr) ends it.
struct OxelTestFileCut {
    static inline std::string op;
    static inline std::string name;
    static inline int err = EIO;
    static inline std::map<int, std::string> fdName;
    static inline std::vector<std::string> journal;

    static std::string base(const char* strPath)
    {
        const std::string p(strPath);
        return p.substr(p.rfind('/') + 1);
    }
    static bool cut(const char* strOp, const std::string& n)
    {
        journal.push_back(std::string(strOp) + " " + n);
        if (op == strOp && name == n) {
            errno = err;
            return true;
        }
        return false;
    }
    static std::string nameOf(int fd)
    {
        const auto it = fdName.find(fd);
        return (it == fdName.end()) ? "?" : it->second;
    }
    static int fOpen(const char* strPath, int flags, mode_t mode)
    {
        const std::string n = ((flags & O_DIRECTORY) != 0) ? "dir" : base(strPath);
        if (cut("open", n)) {
            return -1;
        }
        const int fd = open(strPath, flags, mode);
        if (fd >= 0) {
            fdName[fd] = n;
        }
        return fd;
    }
    static ssize_t fRead(int fd, void* p, size_t len) { return cut("read", nameOf(fd)) ? -1 : read(fd, p, len); }
    static ssize_t fWrite(int fd, const void* p, size_t len)
    {
        return cut("write", nameOf(fd)) ? -1 : write(fd, p, len);
    }
    static off_t fLseek(int fd, off_t ofs, int whence) { return cut("lseek", nameOf(fd)) ? -1 : lseek(fd, ofs, whence); }
    static int fFsync(int fd) { return cut("fsync", nameOf(fd)) ? -1 : fsync(fd); }
    static int fClose(int fd)
    {
        const bool failed = cut("close", nameOf(fd));
        fdName.erase(fd);
        // The descriptor is gone either way, as with the real call.
        const int res = close(fd);
        return failed ? -1 : res;
    }
    static int fRename(const char* a, const char* b) { return cut("rename", base(a)) ? -1 : rename(a, b); }
    static int fUnlink(const char* p) { return cut("unlink", base(p)) ? -1 : unlink(p); }

    static void install(const std::string& strOp, const std::string& strName, int error = EIO)
    {
        op = strOp;
        name = strName;
        err = error;
        journal.clear();
        static const OXEL_DRV_NVS_FILE_OS_T kOs = {fOpen, fRead, fWrite, fLseek, fFsync, fClose, fRename, fUnlink};
        oxel_drvNvsFileOsSet(&kOs);
    }
    static size_t at(const std::string& entry)
    {
        return static_cast<size_t>(std::find(journal.begin(), journal.end(), entry) - journal.begin());
    }
};
