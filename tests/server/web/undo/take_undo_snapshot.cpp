// take_undo_snapshot ROOT: takes the stores' undo snapshot of ROOT and exits,
// leaving it on disk as a serve that died in the middle of a set would.
// Exit 0 when taken; 1 with the cause on standard error.
#include <iostream>

#include "server/web/undo/undo_snapshot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: take_undo_snapshot ROOT\n";
        return 2;
    }
    web::UndoSnapshot undo(argv[1]);
    const tav_support::Status taken = undo.Take();
    if (!taken.ok()) {
        std::cerr << taken.message() << '\n';
        return 1;
    }
    return 0;
}
