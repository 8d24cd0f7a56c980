/*
 * Runs one timer per editor for its clients, ticking at the frame interval while any client
 * changes and at the idle interval after a quiet stretch. Clients and ticker point at each other,
 * and each side clears the other's pointer when it goes.
 */
#include "ui/EditorTicker.h"

#include <juce_gui_basics/juce_gui_basics.h>

EditorTicker::Client::~Client()
{
    if (ticker != nullptr)
        ticker->remove (*this);
}

void EditorTicker::Client::wakeTicker()
{
    if (ticker != nullptr)
        ticker->wake();
}

EditorTicker::~EditorTicker()
{
    // Clears each client's pointer, so a client's destructor later does not call into a ticker
    // that is gone.
    stopTimer();

    for (auto* client : clients)
        client->ticker = nullptr;
}

void EditorTicker::add (Client& client)
{
    if (client.ticker == this)
        return;

    // A client joining another ticker leaves its old one first.
    if (client.ticker != nullptr)
        client.ticker->remove (client);

    client.ticker = this;
    clients.add (&client);
    wake();
}

void EditorTicker::remove (Client& client)
{
    if (client.ticker != this)
        return;

    client.ticker = nullptr;
    clients.removeFirstMatchingValue (&client);

    if (clients.isEmpty())
        stopTimer();
}

void EditorTicker::addClientsIn (juce::Component& root)
{
    if (auto* client = dynamic_cast<Client*> (&root))
        add (*client);

    for (auto* child : root.getChildren())
        addClientsIn (*child);
}

void EditorTicker::wake()
{
    quietTicks = 0;

    if (! clients.isEmpty())
        setInterval (frameIntervalMs);
}

void EditorTicker::setInterval (int milliseconds)
{
    // Restarting a running timer at its own interval would push its next tick back.
    if (getCurrentIntervalMs() != milliseconds)
        startTimer (milliseconds);
}

void EditorTicker::tickNow()
{
    bool changed = false;

    // A client may remove itself or another while it ticks.
    const auto snapshot = clients;

    for (auto* client : snapshot)
        if (clients.contains (client))
            changed = client->tick() || changed;

    if (clients.isEmpty())
    {
        stopTimer();
        return;
    }

    // After 30 unchanged ticks at 16 ms, about half a second, the timer slows to 100 ms; any
    // change brings it back to 16.
    quietTicks = changed ? 0 : quietTicks + 1;
    setInterval (quietTicks >= quietTicksBeforeIdle ? idleIntervalMs : frameIntervalMs);
}
