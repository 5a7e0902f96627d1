/*
 * Registers one DNS-SD service with the Avahi daemon and reports the outcome on the owner's
 * thread. publish() fills the Avahi struct before it creates the client and starts the poll last,
 * so no callback sees half-set fields. Once the client is running, the service goes into an entry
 * group and is committed; the group's callback then reports success, or picks another name and
 * adds the service again. stop() joins the thread before it frees anything, since the callbacks
 * hold a raw pointer to the struct.
 */
#include "platform/ServicePublisher.h"

#include <QMetaObject>
#include <QPointer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <string>
#include <vector>

namespace ks {

// Everything below is touched only on Avahi's thread, or on the owner's
// thread while that thread holds the poll lock (or before the poll runs).
struct ServicePublisher::Avahi {
    ServicePublisher* owner = nullptr;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;  // current name; empty until the host's name is known
    std::string type;
    std::string domain;  // empty: default
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
    bool finished = false;  // a failure was reported; nothing more is done

    // The name is copied because a later collision may change it on Avahi's thread. Testing avahi_
    // when the event runs drops a report still queued after stop().
    void postPublished(const std::string& n) {
        QString qn = QString::fromStdString(n);
        QPointer<ServicePublisher> o(owner);
        QMetaObject::invokeMethod(owner, [o, qn] {
            if (o && o->avahi_) o->reportPublished(qn);
        }, Qt::QueuedConnection);
    }
    // Only the first failure is passed on, and finished then keeps addService() from trying again.
    void postFailure(const char* why) {
        if (finished) return;
        finished = true;
        QString qw = QString::fromUtf8(why);
        QPointer<ServicePublisher> o(owner);
        QMetaObject::invokeMethod(owner, [o, qw] {
            if (o && o->avahi_) o->reportFailure(qw);
        }, Qt::QueuedConnection);
    }

    // Runs whenever the client reaches the running state and after a collision, so the group may
    // already exist. The client is a parameter because avahi_client_new() can call back before the
    // client field is assigned.
    void addService(AvahiClient* c) {
        if (finished) return;
        if (!group) {
            group = avahi_entry_group_new(c, &Avahi::groupCallback, this);
            if (!group) {
                postFailure(avahi_strerror(avahi_client_errno(c)));
                return;
            }
        }
        // Entries already in the group mean the service is registered or on its way, so it is not
        // added twice.
        if (!avahi_entry_group_is_empty(group)) return;
        if (name.empty()) {
            const char* host = avahi_client_get_host_name(c);
            name = host ? host : "Kestrune";
        }
        AvahiStringList* list = nullptr;
        for (auto it = txt.rbegin(); it != txt.rend(); ++it)  // the list grows at its head
            list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
        for (;;) {
            int rc = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                          name.c_str(), type.c_str(),
                                                          domain.empty() ? nullptr : domain.c_str(), nullptr, port, list);
            // A name already used on this host is refused here; one used elsewhere on the network
            // shows up later in groupCallback().
            if (rc == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (rc < 0) {
                avahi_string_list_free(list);
                postFailure(avahi_strerror(rc));
                return;
            }
            break;
        }
        avahi_string_list_free(list);
        int rc = avahi_entry_group_commit(group);
        if (rc < 0) postFailure(avahi_strerror(rc));
    }

    // Counts on from the current name: "Piano" becomes "Piano #2", then "Piano #3". The returned
    // string belongs to the caller, so it is copied and then freed.
    void rename() {
        char* alt = avahi_alternative_service_name(name.c_str());
        name = alt ? alt : name + " #2";
        avahi_free(alt);
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        auto* a = static_cast<Avahi*>(self);
        // group is still null if the callback comes from inside avahi_entry_group_new(), so a null
        // group is let through.
        if (a->group != g && a->group) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED: a->postPublished(a->name); break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                a->rename();
                // Without the reset addService() would find the old entries and return at once.
                avahi_entry_group_reset(g);
                a->addService(avahi_entry_group_get_client(g));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                a->postFailure(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
                break;
            default: break;
        }
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* self) {
        auto* a = static_cast<Avahi*>(self);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: a->addService(c); break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host's own name is being settled, so the entries are withdrawn. The emptied
                // group is kept and filled again at the next running state.
                if (a->group) avahi_entry_group_reset(a->group);
                break;
            case AVAHI_CLIENT_FAILURE: a->postFailure(avahi_strerror(avahi_client_errno(c))); break;
            default: break;
        }
    }
};

ServicePublisher::ServicePublisher(QObject* parent) : QObject(parent) {}

ServicePublisher::~ServicePublisher() { stop(); }

void ServicePublisher::publish(const Service& service) {
    // avahi_ stays set after a failure too, so a further call does nothing until stop() has run.
    if (avahi_) return;
    avahi_ = std::make_unique<Avahi>();
    Avahi& a = *avahi_;
    a.owner = this;
    a.name = service.name.toStdString();
    QString type = service.type;
    if (type.endsWith('.')) type.chop(1);
    a.type = type.toStdString();
    QString domain = service.domain;
    if (domain.endsWith('.')) domain.chop(1);
    // "local." is cut to "local" and leaves a.domain empty, which addService() passes as null for
    // the default domain.
    if (domain != "local") a.domain = domain.toStdString();
    a.port = service.port;
    for (const auto& [k, v] : service.txt) a.txt.emplace_back(k.toStdString(), v.toStdString());

    a.poll = avahi_threaded_poll_new();
    if (!a.poll) {
        a.postFailure("cannot start the Avahi event thread");
        return;
    }
    int error = 0;
    // May call clientCallback at once on this thread; the poll thread is not running yet.
    a.client = avahi_client_new(avahi_threaded_poll_get(a.poll), AvahiClientFlags(0), &Avahi::clientCallback, &a, &error);
    if (!a.client) {
        a.postFailure(avahi_strerror(error));
        return;
    }
    if (avahi_threaded_poll_start(a.poll) < 0) a.postFailure("cannot start the Avahi event thread");
}

void ServicePublisher::stop() {
    if (!avahi_) return;
    Avahi& a = *avahi_;
    if (a.poll) avahi_threaded_poll_stop(a.poll);  // joins the thread (harmless when it never ran)
    // The client was made with this poll's API, so it must be freed while the poll still exists.
    if (a.client) avahi_client_free(a.client);    // frees the entry group too
    if (a.poll) avahi_threaded_poll_free(a.poll);
    avahi_.reset();
    published_ = false;
}

void ServicePublisher::reportPublished(const QString& name) {
    published_ = true;
    publishedName_ = name;
    emit published(name);
}

void ServicePublisher::reportFailure(const QString& error) {
    published_ = false;
    emit failed(error);
}

}  // namespace ks
