#pragma once
// Restricting a file to the user who runs the program, for files that carry secrets.
#include <QFileDevice>

namespace movra {

// Narrows the rights of the open `file` to its owner before anything is written: mode 0600 on
// POSIX; on Windows a protected access list that grants only the current user (nothing inherited
// from the folder). Returns false where the file system keeps no such rights (the file is then
// still usable).
bool restrict_to_owner(QFileDevice &file);

} // namespace movra
