#pragma once
// Remote commands: the command journal, the remote actions and the remote worker.
#include "remote/command_journal.h"
#include "remote/remote_actions.h"
#include "remote/remote_worker.h"
