/*
 * vesk_standin.h - rules of the stand-in registry library (libvesk.so.1)
 * that implements the operations of vesk.h.
 *
 * Statuses
 *   Every int-returning operation returns one of the VESK_* values below.
 *   vesk_components_equal returns 1 (same id, instance and version, null
 *   strings equal to each other), 0, or VESK_ERR_INVALID for a null record
 *   or an id or version that is not valid text (see Text).
 *
 * Identity
 *   A component is identified by id + instance number. vesk_register with
 *   instance 0 assigns the next instance number for that id (1, 2, ...;
 *   numbers are never handed out twice for one id in one registry, even
 *   after unregistering) and writes it into the record; once an id has used
 *   instance 2147483647 (INT32_MAX), asking for the next is
 *   VESK_ERR_INVALID. A negative instance or a null id is VESK_ERR_INVALID.
 *   Registering an existing identity again replaces its stored copy; it
 *   keeps its place in registration order.
 *   Every other operation finds the stored component by the exact identity
 *   of the record it is given (instance 0 names no registered component).
 *   Ids, like all text, are compared as characters (see Text): an id given
 *   in modified UTF-8 and the same id in standard UTF-8 are one id.
 *
 * What the registry stores
 *   Deep copies. On vesk_register, the scalar fields and display names are
 *   taken from the record; backward_compatible and app_data replace the
 *   stored lists when the record's list word is non-null and are kept when
 *   it is null. Links (parent, children, required, dependent) are relations
 *   between two registered components, kept once, so both ends always agree:
 *   vesk_register adds the links its record lists to registered components
 *   (others are dropped, the record shows what was kept) and never removes
 *   one; the remove operations, vesk_set_parent and vesk_unregister do.
 *   add_child(A,B): B's parent becomes A (B leaves a previous parent);
 *   add_dependent(A,B): B requires A; add_required(A,B): A requires B;
 *   set_parent(A,P): A's parent becomes P. A link of a component to itself
 *   is VESK_ERR_INVALID, and so is a parent link that would make a
 *   component its own ancestor (through add_child, set_parent, or the
 *   parent or children a vesk_register record lists); a vesk_register
 *   record that names the component itself in any of its links, or would
 *   close such a loop, is refused whole. Nothing is changed then. Adding a
 *   link or version already present is VESK_ERR_EXISTS; removing an absent
 *   link, version or data key (set_data with a null value) is
 *   VESK_ERR_NOT_FOUND. set_data adds or replaces.
 *   After a mutating operation the records passed in show the registry's
 *   view of the fields the operation touched (instance and all lists after
 *   vesk_register; the link lists of both records after a link operation;
 *   backward_compatible or app_data after a version or data operation).
 *   Link lists are ordered by when each link was made.
 *
 * Text
 *   Text handed to any operation (ids, versions, names, languages, data
 *   keys and values, query criteria, the root) may be modified UTF-8, as
 *   the bridge writes it (U+0000 as C0 80, a supplementary character as two
 *   three-byte surrogates), or standard UTF-8, as C programs write it
 *   (four-byte sequences); both are the same characters, and a string may
 *   mix them. Bytes valid in neither (a stray continuation byte, an
 *   overlong form other than C0 80, a truncated sequence, anything beyond
 *   U+10FFFF) are refused: VESK_ERR_INVALID, or null from a lookup, with
 *   nothing stored. A lone surrogate, which a Java string may hold, is kept
 *   as its three-byte form. The database holds standard UTF-8 (U+0000 as a
 *   NUL byte inside the value), so sqlite3 and other tools see the same
 *   characters as Java; rows they write in standard UTF-8 read back as
 *   those characters. Every string the library hands back is modified
 *   UTF-8, which never holds a NUL byte, so the bridge reads U+0000 and
 *   supplementary characters back byte-exactly; stored bytes valid in
 *   neither encoding read as U+FFFD. The root is used as the file name of
 *   its characters in standard UTF-8 (bytes valid in neither encoding are
 *   used as they are); a root holding U+0000 cannot be a path, and every
 *   operation returns VESK_ERR_INVALID (lookups null) while it is selected.
 *   Schema version 2 stores text this way. A file of version 1 (text as
 *   callers gave it) is read as its characters without being written, and
 *   its first write rewrites its text and makes it version 2; should that
 *   make two stored ids, versions or data keys the same characters, the
 *   write fails with VESK_ERR_STORAGE and the file is left as it was.
 *   A library of version 1 checks the version only when it opens the file:
 *   end the programs that use one before the first write, or they go on
 *   storing text in the old form. A row stored in that form, in a file of
 *   any version, is found by its characters: a registration updates it and
 *   numbers new instances after it.
 *
 * Matching (vesk_get)
 *   The first component in registration order matching every non-null
 *   string criterion of the query exactly (id, unique_name, version,
 *   location); query instance 0 matches any instance.
 *
 * Lifetimes
 *   Records from vesk_create_component, vesk_get and vesk_get_parent belong
 *   to the caller, who releases them with vesk_free_component. Arrays (and
 *   the records in them), and strings returned by vesk_get_data and the
 *   array operations, stay valid until the same thread calls the same
 *   operation again, or exits; the library reclaims them then. Do not free
 *   them. A record of an array may be handed to the operation that returned
 *   it (children of a child): it is read before the array changes.
 *   vesk_get_display_name returns the record's own string, valid while the
 *   record lives and its name for that language is not replaced.
 *   An empty result is an array holding only the terminator; null means the
 *   component is not registered (or the registry failed).
 *
 * Ownership
 *   Every char * handed to an operation belongs to the library from then
 *   on, on every path, failures included (const char * arguments and the
 *   query record remain the caller's). vesk_free_component releases all a
 *   record holds: strings, the parent Vesk_instance, the lists and their
 *   items (Vesk_instance * in children/required/dependent, char * in
 *   backward_compatible, Vesk_data * in app_data), all as malloc blocks.
 *   Lists are made with _vesk_list_create and released with their record.
 *
 * Threads and processes
 *   Every operation may be called from any number of threads at once, and
 *   any number of processes may use the same root at once. Each operation
 *   happens whole or not at all, and reads see only committed state. A
 *   registration that has returned VESK_OK survives the process being
 *   killed. Each thread opens its own connection to the selected root on
 *   its first operation there, and it is closed when the thread exits
 *   (SQLite keeps the file descriptors of a closed connection while other
 *   connections of the process hold the file's locks, and reuses them for
 *   the next connections it opens: a process holds about as many as it
 *   ever had threads in the library at once). When the database file a
 *   connection has open is no longer the one at the root's path (the root
 *   removed or renamed, a symbolic link on the way to it pointed elsewhere,
 *   another file system mounted on the way), the thread's next operation
 *   opens the one there, or, for a write, creates it, as a process started
 *   then would. To put
 *   another database file in place, end the processes using the root and
 *   remove its -wal and -shm files first: SQLite would read the old file's
 *   -wal file as part of the new one. Never truncate, overwrite or remove
 *   the -wal or -shm file of a registry in use: committed writes stay in the
 *   -wal file until a checkpoint copies them into the database (removed,
 *   they are lost), and every process using the registry maps the -shm file
 *   (shortened, it ends them with SIGBUS). A process using the library must not
 *   open and close the database or its -wal or -shm file by other means (a
 *   copy of the database made in the process, say): SQLite's locks are POSIX
 *   locks, which closing any descriptor of a file lets go of for the whole
 *   process, and another process may then take itself for the last user and
 *   checkpoint and truncate the -wal file under this process's connections;
 *   read the files from another process instead, or through the system's
 *   libsqlite3.so.0, which this library uses too and whose connections in
 *   one process keep each other's locks. Reads in different threads
 *   and processes run at the same time, and writes take the database's
 *   write lock one at a time. The writes that
 *   threads of one process make while another of its writes is under way
 *   wait, and then run together in one transaction, each in a savepoint of
 *   its own: each still succeeds or fails alone, but what makes the whole
 *   transaction fail (the lock, a full disk) fails all of them. Another
 *   process holding the write lock is waited for up to 30 seconds, then the
 *   write returns VESK_ERR_BUSY (readers never wait for writers); a write
 *   queued behind others first waits for theirs, each of their batches as
 *   long again. A program that keeps every reader out (one rebuilding the
 *   WAL index, as the first to open the registry after a crash does, or one
 *   holding the registry in exclusive locking mode) is waited for by reads
 *   and writes alike for as long (a read then fails: VESK_ERR_BUSY or
 *   null). The
 *   environment variable VESK_STANDIN_BUSY_TIMEOUT_MS, read when a thread
 *   opens its connection, sets that wait in milliseconds (for tests):
 *   a whole number from 0 to 3600000; any other value leaves the default.
 *   A thread cancelled (pthread_cancel) during an operation finishes it
 *   first: cancellation is held off inside every operation, and takes
 *   effect at the caller's next cancellation point.
 *   fork(): the library waits, inside fork(), until no other thread is in
 *   the middle of an operation (a thread waiting for a lock does not count),
 *   so a child can use the library whatever the parent's threads were
 *   doing. The child's first operation closes the connections it inherited,
 *   which leaves the parent's untouched, and opens its own.
 *
 * Storage
 *   vesk_set_alternate_root(root) selects the registry under root; null or
 *   "" selects "/". It takes effect for every thread's next operation. Each
 *   root is a registry of its own: an SQLite database at
 *   <root>/var/lib/vesk/registry.db in WAL mode, with its -wal and -shm
 *   files beside it (a relative root is taken from the working directory
 *   at the first operation after it is selected). A root that cannot be a
 *   file name makes every operation return VESK_ERR_INVALID (lookups null)
 *   until another is selected.
 *   Selecting a root opens nothing, and reads create nothing: a read on a
 *   root that holds no registry (no database file, or an empty one) answers
 *   as the empty registry (no match, an empty vesk_get_all, null for
 *   lookups of a component). The first write creates the missing
 *   directories with mode 0755 and the database with mode 0644 whatever the
 *   umask (SQLite gives the -wal and -shm files the database's mode);
 *   existing directories and files keep theirs.
 *   The -wal and -shm files are kept when the last connection closes, so a
 *   user who may only read the registry (read permission on the files, no
 *   write permission on the directory) reads it like any other user, at
 *   the same time as writers. Should another program have removed them,
 *   such a user reads the database file alone, which then holds every
 *   committed change; that read takes no lock, so one during which the file
 *   changed, or the WAL files came or went, is made again (for up to the
 *   busy timeout, then VESK_ERR_BUSY or null). Such a user cannot make the
 *   -shm file either: a -wal file without one (another program opening or
 *   closing the registry) is waited for in the same way, except on a file
 *   system mounted read-only, where the read fails; a thread that waited
 *   for it in vain fails its later reads at once while those files stay
 *   as they were. Nor can it rebuild the WAL index, which a program opening
 *   the registry may empty and rebuild: its reads wait while that program
 *   does (for up to the busy timeout, then VESK_ERR_BUSY or null). Every
 *   write by such a user returns VESK_ERR_STORAGE and changes nothing. Once
 *   the user may write the file (a read-only mount
 *   made writable, the files given to that user), a thread's next
 *   operation opens its connection again, and writes are made; while
 *   another thread of the process keeps a connection it opened before,
 *   SQLite shares that one's read-only WAL index, and writes still fail
 *   until that thread has made an operation since or has ended.
 *   When the root cannot be used (a directory cannot be created, a path
 *   cannot be read, the file is not a database, or it holds a schema this
 *   library does not know) operations return VESK_ERR_STORAGE and lookups
 *   return null; such a file is never written to. So too beside a rollback
 *   journal (-journal) that SQLite would play back into the database but
 *   that is not the registry's own (another database's, or an older copy's
 *   of the registry, left there when a file was put in place): a database
 *   in WAL mode has no journal but that of its switch into that mode, or
 *   out of it (another program setting another journal mode), cut off by a
 *   crash, which is still played back. Once the stray journal is
 *   removed, the registry is read again. SQLite opens a database
 *   whose full file name (absolute, symbolic links followed) has at most
 *   504 bytes, so a root whose full name has more than 479 holds no
 *   registry: a write there returns VESK_ERR_STORAGE and creates nothing.
 */
#ifndef VESK_STANDIN_H
#define VESK_STANDIN_H

#include "vesk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VESK_OK = 0,
  VESK_ERR_INVALID = -1,   /* null record, null id, bad argument */
  VESK_ERR_NOT_FOUND = -2, /* unknown component; link, version or key absent */
  VESK_ERR_EXISTS = -3,    /* link or version already present; nothing changed */
  VESK_ERR_NO_MEMORY = -4,
  VESK_ERR_STORAGE = -5,   /* registry root unusable, storage failure */
  VESK_ERR_BUSY = -6       /* another process held the registry's lock past the timeout */
};

/* Test hook: component records handed out by vesk_create_component,
 * vesk_get and vesk_get_parent and not yet released with vesk_free_component. */
long vesk_standin_live_records(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_STANDIN_H */
