#pragma once

#include <juce_events/juce_events.h>

/** The one timer of an editor: it polls the editor's meters and steps its animations. It ticks at
    the frame interval while any client reports a change, falls back to a slow poll once nothing
    has changed for quietTicksBeforeIdle ticks, and stops while it has no clients. Clients and
    ticker may be destroyed in either order. Message thread only. */
class EditorTicker : private juce::Timer
{
public:
    static constexpr int frameIntervalMs = 16;
    /** Meters still notice a level arriving at this rate while everything is quiet. */
    static constexpr int idleIntervalMs = 100;
    static constexpr int quietTicksBeforeIdle = 30;

    class Client
    {
    public:
        virtual ~Client();

        /** One step: true when the client changed what it shows, or runs an animation. */
        virtual bool tick() = 0;

        /** Asks the ticker this client belongs to (if any) for the frame rate at once. */
        void wakeTicker();

        EditorTicker* getTicker() const noexcept    { return ticker; }

    private:
        friend class EditorTicker;
        EditorTicker* ticker = nullptr;
    };

    EditorTicker() = default;
    ~EditorTicker() override;

    /** Starts ticking the client (at the frame rate); a client belongs to one ticker at a time. */
    void add (Client& client);
    void remove (Client& client);

    /** Every component of the tree (the root included) that is a client. */
    void addClientsIn (juce::Component& root);

    /** Back to the frame rate at once. */
    void wake();

    /** One tick of every client, as the timer runs it; adjusts the interval. */
    void tickNow();

    /** The interval the ticker runs at, 0 while stopped. */
    int getCurrentIntervalMs() const noexcept    { return isTimerRunning() ? getTimerInterval() : 0; }
    int getNumClients() const noexcept           { return clients.size(); }

private:
    void timerCallback() override                { tickNow(); }
    void setInterval (int milliseconds);

    juce::Array<Client*> clients;
    int quietTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (EditorTicker)
};
