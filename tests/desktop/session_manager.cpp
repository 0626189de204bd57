// SPDX-License-Identifier: GPL-3.0-or-later
// A minimal X session manager (XSMP over ICE) for the desktop tests. It
// accepts clients and takes one word a line on its standard input:
//   logout            ends the session as a desktop's logout does: every
//                     client is asked to save itself with shutdown set and,
//                     once all have answered, told to die
//   cancelled-logout  the same, but once all have answered the shutdown is
//                     called off (another program refused to go)
//   checkpoint        every client is asked to save itself, no shutdown
//
// It listens on local sockets only and prints the SESSION_MANAGER value for
// its clients as its first line. Then one line per event:
//   registered            a client registered
//   saved 1 | saved 0     a client answered the save (0: it asked to cancel)
//   closed                a client closed its connection
// It ends when its standard input ends.

#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { kMaxClients = 8, kMaxListeners = 8 };

struct client {
    SmsConn sms;
    IceConn ice;
    int registered;
    int saved;
};

static struct client clients[kMaxClients];
// Every open ICE connection, set up or not yet: ICE tells of each one opened
// and closed.
static IceConn connections[kMaxClients];
static int connection_count;
static int client_count;
enum Request { kIdle, kLogout, kCancelledLogout, kCheckpoint };
static Request request = kIdle;

static void watch_connection(IceConn ice, IcePointer data, Bool opening, IcePointer* watch_data)
{
    (void)data;
    (void)watch_data;
    if (opening && connection_count < kMaxClients) {
        connections[connection_count++] = ice;
        return;
    }
    for (int i = 0; i < connection_count; ++i)
        if (connections[i] == ice) {
            connections[i] = connections[--connection_count];
            return;
        }
}

static void say(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

static Status register_client(SmsConn sms, SmPointer data, char* previous_id)
{
    auto* client = static_cast<struct client*>(data);
    free(previous_id);
    char* id = SmsGenerateClientID(sms);
    if (!id)
        return 0;
    SmsRegisterClientReply(sms, id);
    free(id);
    client->registered = 1;
    say("registered");
    return 1;
}

static void finish_when_all_saved(void)
{
    for (int i = 0; i < client_count; ++i)
        if (clients[i].sms && clients[i].registered && !clients[i].saved)
            return;
    for (int i = 0; i < client_count; ++i) {
        if (!clients[i].sms || !clients[i].registered)
            continue;
        if (request == kLogout)
            SmsDie(clients[i].sms);
        else if (request == kCancelledLogout)
            SmsShutdownCancelled(clients[i].sms);
        else
            SmsSaveComplete(clients[i].sms);
    }
    request = kIdle;
}

static void save_yourself_done(SmsConn sms, SmPointer data, Bool success)
{
    (void)sms;
    auto* client = static_cast<struct client*>(data);
    client->saved = 1;
    say(success ? "saved 1" : "saved 0");
    if (request != kIdle)
        finish_when_all_saved();
}

static void interact_request(SmsConn sms, SmPointer data, int dialog_type)
{
    (void)data;
    (void)dialog_type;
    // A logout lets a client ask the user before it goes.
    SmsInteract(sms);
}

static void interact_done(SmsConn sms, SmPointer data, Bool cancel)
{
    (void)sms;
    (void)data;
    (void)cancel;
}

static void save_yourself_request(SmsConn sms, SmPointer data, int save_type, Bool shutdown, int interact_style,
                                  Bool fast, Bool global)
{
    (void)sms;
    (void)data;
    (void)save_type;
    (void)shutdown;
    (void)interact_style;
    (void)fast;
    (void)global;
}

static void save_yourself_phase2_request(SmsConn sms, SmPointer data)
{
    SmsSaveYourselfPhase2(sms);
    (void)data;
}

static void drop_connection(IceConn ice)
{
    for (int i = 0; i < client_count; ++i)
        if (clients[i].ice == ice) {
            SmsCleanUp(clients[i].sms);
            clients[i].sms = nullptr;
            clients[i].ice = nullptr;
            say("closed");
        }
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

static void close_connection(SmsConn sms, SmPointer data, int count, char** reasons)
{
    (void)data;
    SmFreeReasons(count, reasons);
    drop_connection(SmsGetIceConnection(sms));
}

static void set_properties(SmsConn sms, SmPointer data, int count, SmProp** properties)
{
    (void)sms;
    (void)data;
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    free(properties);
}

static void delete_properties(SmsConn sms, SmPointer data, int count, char** names)
{
    (void)sms;
    (void)data;
    for (int i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

static void get_properties(SmsConn sms, SmPointer data)
{
    (void)data;
    SmsReturnProperties(sms, 0, nullptr);
}

static Status new_client(SmsConn sms, SmPointer manager_data, unsigned long* mask, SmsCallbacks* callbacks,
                         char** failure)
{
    (void)manager_data;
    if (client_count == kMaxClients) {
        *failure = strdup("too many clients");
        return 0;
    }
    struct client* client = &clients[client_count++];
    *client = {};
    client->sms = sms;
    client->ice = SmsGetIceConnection(sms);
    callbacks->register_client.callback = register_client;
    callbacks->register_client.manager_data = client;
    callbacks->interact_request.callback = interact_request;
    callbacks->interact_request.manager_data = client;
    callbacks->interact_done.callback = interact_done;
    callbacks->interact_done.manager_data = client;
    callbacks->save_yourself_request.callback = save_yourself_request;
    callbacks->save_yourself_request.manager_data = client;
    callbacks->save_yourself_phase2_request.callback = save_yourself_phase2_request;
    callbacks->save_yourself_phase2_request.manager_data = client;
    callbacks->save_yourself_done.callback = save_yourself_done;
    callbacks->save_yourself_done.manager_data = client;
    callbacks->close_connection.callback = close_connection;
    callbacks->close_connection.manager_data = client;
    callbacks->set_properties.callback = set_properties;
    callbacks->set_properties.manager_data = client;
    callbacks->delete_properties.callback = delete_properties;
    callbacks->delete_properties.manager_data = client;
    callbacks->get_properties.callback = get_properties;
    callbacks->get_properties.manager_data = client;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
        SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
        SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
        SmsGetPropertiesProcMask;
    return 1;
}

// The test runs its clients as the same user on the same machine: no
// authentication beyond that of the local socket.
static Bool any_host(char* host)
{
    (void)host;  // freed by ICE
    return True;
}

// Saves as a desktop's logout asks for them: local and global state, and
// the user may be asked.
static void save_all(Bool shutdown)
{
    for (int i = 0; i < client_count; ++i) {
        clients[i].saved = 0;
        if (clients[i].sms && clients[i].registered)
            SmsSaveYourself(clients[i].sms, SmSaveBoth, shutdown, SmInteractStyleAny, False);
    }
}

int main()
{
    // Unbuffered, so a second line sent with the first waits in the pipe,
    // where poll sees it, and not in stdio's buffer, where it does not.
    setvbuf(stdin, nullptr, _IONBF, 0);
    char error[256];
    IceAddConnectionWatch(watch_connection, nullptr);
    if (!SmsInitialize("scale-display-tests", "1.0", new_client, nullptr, any_host, sizeof error, error)) {
        fprintf(stderr, "session_manager: %s\n", error);
        return 1;
    }
    int listener_count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&listener_count, &listeners, sizeof error, error)) {
        fprintf(stderr, "session_manager: %s\n", error);
        return 1;
    }
    // Local sockets only: the clients are told of no other address.
    char* local = nullptr;
    int local_listeners[kMaxListeners];
    int local_count = 0;
    for (int i = 0; i < listener_count && local_count < kMaxListeners; ++i) {
        char* id = IceGetListenConnectionString(listeners[i]);
        if (strncmp(id, "local/", 6) == 0 || strncmp(id, "unix/", 5) == 0) {
            IceSetHostBasedAuthProc(listeners[i], any_host);
            local_listeners[local_count++] = i;
            if (!local)
                local = strdup(id);
        }
        free(id);
    }
    if (!local) {
        fprintf(stderr, "session_manager: no local listening socket\n");
        return 1;
    }
    say(local);
    free(local);

    for (;;) {
        struct pollfd fds[1 + kMaxListeners + kMaxClients];
        int n = 0;
        fds[n++] = pollfd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
        for (int i = 0; i < local_count; ++i)
            fds[n++] = pollfd{
                .fd = IceGetListenConnectionNumber(listeners[local_listeners[i]]), .events = POLLIN, .revents = 0};
        const int first_connection = n;
        IceConn polled[kMaxClients];
        for (int i = 0; i < connection_count; ++i) {
            polled[i] = connections[i];
            fds[n++] = pollfd{.fd = IceConnectionNumber(connections[i]), .events = POLLIN, .revents = 0};
        }
        if (poll(fds, (nfds_t)n, -1) < 0)
            continue;
        if (fds[0].revents) {
            char line[64];
            if (!fgets(line, sizeof line, stdin))
                return 0;
            if (strcmp(line, "logout\n") == 0)
                request = kLogout;
            else if (strcmp(line, "cancelled-logout\n") == 0)
                request = kCancelledLogout;
            else if (strcmp(line, "checkpoint\n") == 0)
                request = kCheckpoint;
            else
                continue;
            save_all(request != kCheckpoint);
        }
        for (int i = 0; i < local_count; ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus accepted;
            IceConn ice = IceAcceptConnection(listeners[local_listeners[i]], &accepted);
            if (!ice)
                continue;
            // The connection setup runs to its end before anything else.
            IceConnectStatus status;
            while ((status = IceConnectionStatus(ice)) == IceConnectPending)
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            if (status != IceConnectAccepted)
                IceCloseConnection(ice);
        }
        for (int i = first_connection; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            IceConn ice = polled[i - first_connection];
            if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                drop_connection(ice);
        }
    }
}
