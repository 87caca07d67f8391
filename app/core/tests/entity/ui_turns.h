// Lets UI-thread tasks take their next steps: a few rounds of the UI thread's posted events.
//
//   next_turns();   // a task started before this has armed its wait
#pragma once

#include <QtCore/QCoreApplication>

namespace halvet::entity::test {

inline void next_turns() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

}  // namespace halvet::entity::test
