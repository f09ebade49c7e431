#pragma once

#include <cstdint>
#include <memory>

namespace kx {

// What a view of the upload queue implements to hear of changes. It
// subscribes when it is built and unsubscribes when it is destroyed, and
// filters by upload id itself.
class MediaFileUploadSubscriber
{
public:
    enum Event : int32_t {
        Added = 0,   // an upload row was added, made here or learnt from the server
        Changed = 1, // an upload, its status or its media file changed
        Removed = 2, // an upload was deleted
    };

    virtual ~MediaFileUploadSubscriber() = default;
    virtual void onMediaFileUploadEvent(Event event, int uploadId) = 0;
};

// The process-wide list of subscribers to the upload queue, in the order
// they subscribed; subscribers are not owned.
//
// Threads: a subscriber is always called on the thread it subscribed on. A
// notification made on that thread reaches it at once; one made on another
// thread (the decryption for viewing runs on the pool) is queued to its
// thread's event loop, so a view is never touched from a worker. Once
// unsubscribe() has returned the subscriber is never called again, queued
// notifications included, and no other thread is inside a call to it, so
// its owner may delete it at once. Any thread may subscribe, unsubscribe and
// notify; a subscriber may unsubscribe itself, or others, from its own call.
class MediaFileUploadNotifier
{
public:
    using Event = MediaFileUploadSubscriber::Event;

    MediaFileUploadNotifier();
    ~MediaFileUploadNotifier();
    MediaFileUploadNotifier(const MediaFileUploadNotifier&) = delete;
    MediaFileUploadNotifier& operator=(const MediaFileUploadNotifier&) = delete;

    static MediaFileUploadNotifier* instance();

    // A second subscription of the same pointer changes nothing.
    void subscribe(MediaFileUploadSubscriber* subscriber);
    void unsubscribe(MediaFileUploadSubscriber* subscriber);
    void notify(Event event, int uploadId);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace kx
