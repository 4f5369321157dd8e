#pragma once
// Restricting a file to the user who runs the program, for files that carry secrets.
#include <QFileDevice>

namespace movra {

// Narrows the rights of the open `file` to its owner before anything is written: mode 0600 on
// POSIX; on Windows a protected access list that grants only the current user (nothing inherited
// from the folder). Returns false where the file system keeps no such rights (the file is then
// still usable).
bool restrict_to_owner(QFileDevice &file);

// The data folder and the files in it that carry the terminals' keys, kept from other users of
// the machine: mode 0700 for the folder and 0600 for the open `file` (before anything is written)
// on POSIX. On Windows nothing is changed: the user's own application data folder already is.
// Returns false where the rights could not be set (the folder or file is still usable).
bool keep_folder_private(const QString &path);
bool keep_file_private(QFileDevice &file);

} // namespace movra
