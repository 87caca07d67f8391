// UI thread only. The references into the main window's areas that a view keeps: the window's entity owns the areas,
// so they are good while it lives and none once it went (a view may outlive it while the frame is taken down).
//
//   struct BarPeers { entity::Entity& window; FullRecordController& record; };
//   WindowPeers<BarPeers> m_peers{peers};
//   if (const BarPeers* p = m_peers.get()) { p->record.set_filter(key); }
//   if (m_peers) { m_peers->record.set_filter(key); }
#pragma once

#include "app/core/entity/entity.h"

#include <QtCore/QPointer>

namespace halvet::ui {

template <class Peers>
class WindowPeers {
public:
    explicit WindowPeers(const Peers& peers) : m_window(&peers.window), m_peers(peers) {}

    const Peers* get() const { return m_window ? &m_peers : nullptr; }
    const Peers* operator->() const { return get(); }
    explicit operator bool() const { return !m_window.isNull(); }

private:
    QPointer<entity::Entity> m_window;
    Peers m_peers;
};

}  // namespace halvet::ui
