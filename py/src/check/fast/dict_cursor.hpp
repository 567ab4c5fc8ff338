// The one way the check reads a dict's items: in its storage order, under the
// dict's lock, a run of items per hold of it. A dict whose size moved since the
// start, or that yields more items than it had, has been changed under the
// check (by user code that the walk ran, or by another thread), and the check
// cannot go on through it: the cursor then says Changed, and each loop decides
// what that means for it.
//
//     DictCursor cursor(dict);
//     for (;;) {
//         const DictCursor::Step step = cursor.next_unsettled([](PyObject* key, PyObject* value, std::size_t nth) {
//             return settled(key, value) ? DictCursor::Settled : DictCursor::Examine;  // under the lock
//         });
//         if (step != DictCursor::Item) break;  // End, Changed or Stopped
//         examine(cursor.key(), cursor.value());  // outside the lock
//     }
#pragma once

#include <Python.h>

#include "pyref.hpp"

namespace kestrum::py {

class DictCursor {
public:
    enum Step { Item, End, Changed, Stopped };
    // What a loop makes of an item it reads under the lock (next_unsettled).
    enum Verdict { Settled, Examine, Stop };

    // Its size is taken now. The caller keeps dict alive for the whole loop.
    // A quick route, whose answer is only ever "member", may stop at the
    // size-th item unchecked (ends_at_size): a dict that grew meanwhile is
    // then judged by the items it had.
    explicit DictCursor(PyObject* dict, bool ends_at_size = false) noexcept
        : dict_(dict), size_(PyDict_GET_SIZE(dict)), unbroken_(true), ends_at_size_(ends_at_size) {}

    // One hold of the dict's lock. Items read during it are borrowed: they
    // stay alive only while it lasts, unless kept. Nothing that can call into
    // Python may run while a hold lasts.
    class Hold {
    public:
        explicit Hold(DictCursor& cursor) noexcept : c_(cursor) {
#ifdef Py_GIL_DISABLED
            PyCriticalSection_Begin(&section_, c_.dict_);
#endif
        }
        ~Hold() {
#ifdef Py_GIL_DISABLED
            PyCriticalSection_End(&section_);
#endif
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        Step next(PyObject*& key, PyObject*& value) noexcept {
            if (c_.read_ == c_.size_) {
                // Read in one hold of the lock from the start, the dict cannot
                // have changed: its size-th item is its last. Otherwise one
                // more item means it grew meanwhile.
                PyObject *k, *v;
                if (c_.unbroken_)
                    return End;
                return PyDict_GET_SIZE(c_.dict_) != c_.size_ || PyDict_Next(c_.dict_, &c_.pos_, &k, &v) ? Changed : End;
            }
            if (PyDict_GET_SIZE(c_.dict_) != c_.size_)
                return Changed;
            if (!PyDict_Next(c_.dict_, &c_.pos_, &key, &value))
                return End;
            ++c_.read_;
            return Item;
        }

        // Items read so far; the last one read is the (read() - 1)-th in the dict's order.
        Py_ssize_t read() const noexcept { return c_.read_; }

        // The item last read, held by new references past the hold
        // (cursor.key(), cursor.value()) until the next item kept; key may be null.
        void keep(PyObject* key, PyObject* value) noexcept {
            c_.key_ = PyRef::borrow(key);
            c_.value_ = PyRef::borrow(value);
            pause();
        }

        // Says that the loop will leave the lock after this hold, and read on
        // in another: the dict may change meanwhile.
        void pause() noexcept { c_.unbroken_ = c_.ends_at_size_; }

    private:
        DictCursor& c_;
#ifdef Py_GIL_DISABLED
        PyCriticalSection section_;
#endif
    };

    // The next item, whatever it is, kept.
    Step next() noexcept {
        Hold hold(*this);
        PyObject *key, *value;
        const Step step = hold.next(key, value);
        if (step == Item)
            hold.keep(key, value);
        return step;
    }

    // Reads on, in one hold of the lock, past the items that
    // settle(key, value, nth) settles (nth: the item's place in the dict's
    // order), and keeps the first one to examine: Item; Stopped when settle
    // says Stop; End or Changed as Hold::next says. settle runs under the
    // lock: it must not call into Python.
    template <class Settle>
    Step next_unsettled(Settle&& settle) noexcept {
        Hold hold(*this);
        PyObject *key, *value;
        Step step;
        while ((step = hold.next(key, value)) == Item) {
            switch (settle(key, value, static_cast<std::size_t>(hold.read() - 1))) {
                case Settled:
                    continue;
                case Examine:
                    hold.keep(key, value);
                    return Item;
                case Stop:
                    return Stopped;
            }
        }
        return step;
    }

    // The item kept last, held until the next one is kept.
    PyObject* key() const noexcept { return key_.get(); }
    PyObject* value() const noexcept { return value_.get(); }

private:
    PyObject* dict_;
    Py_ssize_t size_;
    Py_ssize_t read_ = 0;
    Py_ssize_t pos_ = 0;
    bool unbroken_;
    bool ends_at_size_;
    PyRef key_, value_;
};

}  // namespace kestrum::py
