package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;

/**
 * The registry under one root, through the bridge. Reads of a root that
 * holds no database answer as an empty registry without calling the
 * library, so that a mistyped root is never turned into a new registry;
 * every failure names the database file and its cause.
 */
final class Registry {

    private final LedraAPI api;
    private final Path root;
    private final Path database;

    private Registry(LedraAPI api, Path root) {
        this.api = api;
        this.root = root;
        this.database = RegistryFile.databaseOf(root);
    }

    /** The registry under root; null means the machine's own, under /. */
    static Registry open(String root) {
        Path dir;
        if (root == null) {
            dir = Paths.get("/");
        } else {
            if (root.isEmpty()) {
                throw BrowserException.usage("--root needs a directory");
            }
            ArgumentBytes.requireReadable(root, "registry root");
            try {
                dir = Paths.get(root).toAbsolutePath();
            } catch (InvalidPathException e) {
                throw BrowserException.usage("registry root '" + root + "' is not a path: " + e.getReason());
            }
            requireDirectory(dir);
            // The folder the registry library will open: ".." after a symbolic
            // link leads where the link leads, which tidying the text would not.
            try {
                dir = dir.toRealPath();
            } catch (IOException e) {
                throw BrowserException.failure("cannot use registry root " + dir + ": " + e.getMessage());
            }
            // The library is given the root as text: a folder a link leads to
            // whose name is not UTF-8 would be read as another folder's.
            if (!Path.of(dir.toString()).equals(dir)) {
                throw BrowserException.usage("registry root " + root + " leads to " + dir + ", whose name is not "
                        + "valid UTF-8: Java reads it as another name, so it can name no registry here (give "
                        + "the folder under a name that is, or run under a locale whose character set holds "
                        + "its bytes)");
            }
        }
        LedraAPI api;
        try {
            api = new LedraAPI();
        } catch (UnsatisfiedLinkError e) {
            throw BrowserException.failure("cannot load the registry bridge: " + e.getMessage()
                    + " (libLedraWrapper.so needs the registry library libvesk.so.1, the platform's"
                    + " or the package libvesk-standin's; both must be on -Djava.library.path)");
        }
        if (root != null) {
            api.n_setAlternateRoot(dir.toString());
        }
        return new Registry(api, dir);
    }

    /**
     * The root must be a directory that exists: a root mistyped in a script
     * is a usage error rather than an empty registry, or a new one made there
     * by the first write. One that cannot be reached is a failure naming it.
     */
    private static void requireDirectory(Path dir) {
        BasicFileAttributes attributes;
        try {
            attributes = Files.readAttributes(dir, BasicFileAttributes.class);
        } catch (NoSuchFileException e) {
            throw BrowserException.usage("registry root " + dir + " does not exist");
        } catch (AccessDeniedException e) {
            throw BrowserException.failure("cannot read " + dir + ": permission denied");
        } catch (FileSystemException e) {
            // A file where a folder of the path should be (ENOTDIR) is a root that is no directory.
            if (e.getReason() != null && e.getReason().equals("Not a directory")) {
                throw notADirectory(dir);
            }
            throw BrowserException.failure("cannot read " + dir + ": "
                    + (e.getReason() == null ? e.getClass().getSimpleName() : e.getReason()));
        } catch (IOException e) {
            throw BrowserException.failure("cannot read " + dir + ": " + e.getMessage());
        }
        if (!attributes.isDirectory()) {
            throw notADirectory(dir);
        }
    }

    private static BrowserException notADirectory(Path dir) {
        return BrowserException.usage("registry root " + dir + " is not a directory");
    }

    Path root() {
        return root;
    }

    Path database() {
        return database;
    }

    LedraAPI api() {
        return api;
    }

    /** What is on disk now. */
    RegistryFile file() {
        return ownRead(() -> RegistryFile.inspect(database));
    }

    /** The database's schema version as SQLite reads it, else as its header says. */
    int schemaVersion() {
        RegistryFile now = file();
        return now.state == RegistryFile.State.DATABASE
                ? ownRead(() -> RegistryDatabase.schemaVersion(database, now.schemaVersion)) : now.schemaVersion;
    }

    /**
     * A read of the registry's files by the browser itself. SQLite's locks
     * are POSIX locks, which belong to the process: closing any descriptor
     * of a file lets go of all of them, the registry library's too, and
     * another program may then take the library's open connection for none
     * and truncate or remove the WAL files under it. So the library is made
     * to open its connection again before its next operation: selecting a
     * root opens nothing, and a root selected anew is opened afresh. That
     * mends a program whose other threads have no connection open; while one
     * has, SQLite takes the locks again for no connection, so these reads are
     * kept to naming the cause of a failure. Reads through the JDBC driver
     * keep the locks when it shares the library's SQLite, as Debian's does.
     */
    private <T> T ownRead(Supplier<T> read) {
        try {
            return read.get();
        } finally {
            String dir = root.toString();
            api.n_setAlternateRoot(dir + "/");
            api.n_setAlternateRoot(dir);
        }
    }

    /** The component of c's identity as the registry holds it now; null when it finds none. */
    RegistryComponent stored(RegistryComponent c) {
        return api.n_get(new RegistryQuery(c.getID(), c.getInstanceNumber(), null, null, null));
    }

    /** Every registered component in registration order. */
    List<RegistryComponent> all() {
        return all(api::n_getAll);
    }

    /**
     * all() through lookup, the library's read; a test acts between two reads
     * through it. The file is opened here only to name the cause once the
     * lookups have failed: reading it lets go of this process's locks on it
     * (see ownRead), and while another thread's connection stays open SQLite
     * takes them again for none of the connections opened after it.
     */
    List<RegistryComponent> all(Supplier<RegistryComponent[]> lookup) {
        if (RegistryFile.holdsNothing(database)) {
            return List.of();
        }
        RegistryComponent[] all = lookup.get();
        if (all == null) {
            BrowserException held = lockedOrGone();
            if (held != null) {
                throw held;
            }
            // The lock the library gave up on may have been let go since: one
            // more read before the file itself is blamed.
            all = lookup.get();
            if (all == null) {
                throw unreadable();
            }
        }
        return List.of(all);
    }

    /**
     * A lock held now, or a database gone, as the cause of a failed read;
     * null for neither. The file is read here only when SQLite could not
     * open it, so that a read made again keeps this process's locks.
     */
    private BrowserException lockedOrGone() {
        if (!RegistryFile.opensForReading(database)) {
            RegistryFile now = file();
            now.checkReadable();
            return now.holdsNothing() ? disappeared() : null;
        }
        if (RegistryFile.holdsNothing(database)) {
            return disappeared();
        }
        // SQLite, which this process's connections share, keeps their locks.
        if (ownRead(() -> RegistryDatabase.isLocked(database))) {
            return BrowserException.locked(database, "the registry");
        }
        return null;
    }

    private BrowserException disappeared() {
        return BrowserException.failure(database + " disappeared while it was read");
    }

    /** Why a lookup of a file that looked like a database gave no answer. */
    private BrowserException unreadable() {
        BrowserException held = lockedOrGone();
        if (held != null) {
            return held;
        }
        RegistryFile now = file();
        now.checkReadable();
        if (now.holdsNothing()) {
            return disappeared();
        }
        RegistryFile.checkBesideReadable(database);
        Path journal = RegistryFile.journal(database);
        if (journal != null) {
            return BrowserException.failure("the registry library cannot read " + database + ": the rollback journal "
                    + journal + " lies beside it, which it plays back only when it is the registry's own and "
                    + "this user may write to the registry; another database's or an older copy's is refused "
                    + "until it is removed");
        }
        if (!Files.isWritable(database) || !Files.isWritable(database.getParent())) {
            // A library that opens the database for writing fails here for a read-only user.
            return BrowserException.failure("the registry library cannot read " + database
                    + " (schema version " + schemaVersion() + ") "
                    + (onReadOnlyFileSystem(database) ? "on a file system mounted read-only"
                            : "for a user who may not write to it or to " + database.getParent()));
        }
        return BrowserException.failure("the registry library cannot read " + database
                + " (schema version " + schemaVersion()
                + "): a schema version it does not know, or a damaged database");
    }

    /** Checks the status of a change; what names the change, as in "unregister X". */
    void check(int status, String what) {
        if (status == 0) {
            return;
        }
        String hint = "";
        if (status == -5) {
            Path unwritable = unwritable();
            if (unwritable != null) {
                hint = "; " + (onReadOnlyFileSystem(unwritable) ? unwritable + " is on a file system mounted read-only"
                        : "this user may not write to " + unwritable);
            } else if (schemaVersion() == 1) {
                hint = "; the first write rewrites a database of schema version 1, and verify shows what stops that";
            }
        }
        throw BrowserException.failure("cannot " + what + " in " + database + ": " + statusText(status) + hint);
    }

    /**
     * The first of the files a write needs that this user may not write: the
     * database and its -wal and -shm files, or the folder where one of them
     * is still to be made (the nearest that exists); null for none.
     */
    private Path unwritable() {
        List<Path> files = new ArrayList<>(List.of(database));
        files.addAll(RegistryFile.beside(database));
        for (Path file : files) {
            Path needed = file;
            while (needed != null && !Files.exists(needed, LinkOption.NOFOLLOW_LINKS)) {
                needed = needed.getParent();
            }
            if (needed != null && !Files.isWritable(needed)) {
                return needed;
            }
        }
        return null;
    }

    /** Whether path is on a file system mounted read-only, where no user may write it. */
    private static boolean onReadOnlyFileSystem(Path path) {
        try {
            return Files.getFileStore(path).isReadOnly();
        } catch (IOException e) {
            return false;  // not told: this user's rights are what is left to name
        }
    }

    static String statusText(int status) {
        switch (status) {
            case -1: return "the registry refused it as invalid (status -1)";
            case -2: return "not found in the registry (status -2)";
            case -3: return "already recorded (status -3)";
            case -4: return "out of memory (status -4)";
            case -5: return "storage failure: the database is unusable, read-only or the disk is full (status -5)";
            case -6: return "locked by another process: timed out waiting (status -6)";
            default: return "status " + status;
        }
    }
}
