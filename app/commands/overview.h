#ifndef QUARRYMINT_APP_COMMANDS_OVERVIEW_H_
#define QUARRYMINT_APP_COMMANDS_OVERVIEW_H_

namespace quarrymint::app::commands {

// `quarrymint overview [--catalogue FILE]`: the overview window alone, on an existing catalogue
// (default sqlchecks.dbf in the working folder). Unlike the other commands it needs a display, so
// it lives in the window's library and main() hands it its arguments. Returns the exit status: 0
// once the window is closed, 1 without a display or catalogue, 2 for a wrong command line.
int Overview(int argc, char** argv);

}  // namespace quarrymint::app::commands

#endif  // QUARRYMINT_APP_COMMANDS_OVERVIEW_H_
