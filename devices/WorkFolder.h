#pragma once

#include <QString>

// The user's private work folder, ending in "/": "QUORVALE-<uid>" under the system's temporary
// folder, mode 0700, created when missing. An entry of that name that is a link, is not a folder
// or belongs to someone else is refused with AppError instead of being used.
QString PastaTrabalho();
