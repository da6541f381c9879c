package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * What each command says about a root in each state: no registry yet (an
 * empty registry, and nothing is created), a file that is not a database,
 * a schema the library does not read, a file the user cannot read.
 */
class RootStateTest {

    @TempDir
    Path work;

    interface Setup {
        void make(Path root) throws Exception;
    }

    static Stream<Arguments> readsOfAnEmptyRoot() {
        return Stream.of(
                // what the root holds, the command, its exit status, its output
                Arguments.of("nothing", (Setup) r -> { }, List.of("list"), 0, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("list", "--json"), 0, "{\n  \"components\": []\n}\n"),
                Arguments.of("nothing", (Setup) r -> { }, List.of("list", "x*"), 3, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("tree"), 0, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("show", "x"), 3, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("requires", "x"), 3, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("owner", "/opt"), 3, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("remove", "x"), 3, ""),
                Arguments.of("nothing", (Setup) r -> { }, List.of("export", "--format", "json"), 0,
                        "{\n  \"format\": \"ledra-registry\",\n  \"formatVersion\": 1,\n  \"components\": []\n}\n"),
                Arguments.of("its directory", (Setup) r -> Files.createDirectories(r.resolve("var/lib/vesk")),
                        List.of("list"), 0, ""),
                Arguments.of("an empty file", (Setup) r -> {
                    Files.createDirectories(r.resolve("var/lib/vesk"));
                    Files.createFile(Harness.database(r));
                }, List.of("show", "x"), 3, ""));
    }

    @ParameterizedTest(name = "{0}: {2} -> exit {3}")
    @MethodSource("readsOfAnEmptyRoot")
    void aRootWithoutRegistryReadsAsEmptyAndStaysAsItWas(String holds, Setup setup, List<String> args, int exit,
            String out) throws Exception {
        Path root = Files.createDirectory(work.resolve("root"));
        setup.make(root);
        List<String> before = Harness.files(root);
        Harness.Result r = browser(root, args.toArray(new String[0]));
        assertEquals(exit, r.exit(), r.toString());
        assertEquals(out, r.out(), r.toString());
        assertEquals(before, Harness.files(root), "a read created something");
    }

    /**
     * A root that does not exist is a usage error for every command, the
     * writing ones too, and is not created: a mistyped root is not taken for
     * an empty registry, nor made into a new one.
     */
    static Stream<Arguments> commandsOnAMissingRoot() {
        return Stream.of(List.of("list"), List.of("show", "a"), List.of("verify"), List.of("export"),
                List.of("import", "-"), List.of("remove", "a")).map(Arguments::of);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("commandsOnAMissingRoot")
    void aRootThatDoesNotExistIsAUsageErrorAndIsNotCreated(List<String> args) throws Exception {
        Path root = work.resolve("missing/root");
        Harness.Result r = browser(root, args.toArray(new String[0]));
        assertEquals(2, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: registry root " + root + " does not exist\n"), r.toString());
        assertEquals("", r.out(), r.toString());
        assertFalse(Files.exists(work.resolve("missing")), "the root was created");
    }

    /** A root that is not a directory stays a usage error, whichever part of its path is the file. */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"file", "file/below"})
    void aRootThatIsNotADirectoryIsAUsageError(String name) throws Exception {
        Files.writeString(work.resolve("file"), "x\n");
        Path root = work.resolve(name);
        Harness.Result r = browser(root, "list");
        assertEquals(2, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: registry root " + root + " is not a directory\n"), r.toString());
    }

    /** A root the user may not reach is a failure naming it and the cause, not a usage error. */
    @Test
    void aRootTheUserCannotReachIsNamedWithItsCause() throws Exception {
        Harness.onFolderForNobody("private", folder -> {
            Path root = Files.createDirectories(folder.resolve("private/root"));
            Files.setPosixFilePermissions(folder.resolve("private"), PosixFilePermissions.fromString("rwx------"));
            for (String command : List.of("list", "verify")) {
                Harness.Result r = Harness.child(Harness.AS_NOBODY, root, command);
                assertEquals(1, r.exit(), command + "\n" + r);
                assertEquals("ledra-browser: cannot read " + root + ": permission denied\n", r.err(), command + "\n" + r);
                assertEquals("", r.out(), command + "\n" + r);
            }
        });
    }

    /**
     * A -wal or -shm file this user may not read makes every read fail (SQLite
     * opens both with the database): the failure names that file, not this
     * user's rights to write.
     */
    @Test
    void aFileBesideTheDatabaseTheUserMayNotReadIsNamed() throws Exception {
        Path source = Files.createDirectory(work.resolve("beside-source"));
        register(api(source), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Path document = work.resolve("beside.json");
        assertEquals(0, browser(source, "export", "-o", document.toString()).exit());
        Harness.onFolderForNobody("beside", folder -> {
            Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxr-xr-x"));
            for (String beside : List.of("-wal", "-shm")) {
                Path root = Files.createDirectory(folder.resolve("root" + beside));
                Files.setPosixFilePermissions(root, PosixFilePermissions.fromString("rwxr-xr-x"));
                // Made by a process of its own, which leaves both files beside the database.
                assertEquals(0, Harness.child(List.of(), root, "import", document.toString()).exit());
                Path file = Path.of(Harness.database(root) + beside);
                Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-------"));
                for (List<String> command : List.of(List.of("list"), List.of("show", "x", "1"), List.of("verify"))) {
                    Harness.Result r = Harness.child(Harness.AS_NOBODY, root, command.toArray(new String[0]));
                    assertEquals(1, r.exit(), beside + " " + command + "\n" + r);
                    assertEquals("ledra-browser: cannot read " + file + ": permission denied\n", r.err(),
                            beside + " " + command + "\n" + r);
                }
            }
        });
    }

    /**
     * A write refused for a user who may not make it says so, naming the
     * file it needs, or the folder where the database is still to be made.
     */
    @Test
    void aWriteTheUserMayNotMakeNamesWhatItCannotWrite() throws Exception {
        Harness.onFolderForNobody("unwritable", folder -> {
            Path registered = Files.createDirectories(folder.resolve("registered"));
            Path empty = Files.createDirectories(folder.resolve("empty"));
            for (Path root : List.of(folder, registered, empty)) {
                Files.setPosixFilePermissions(root, PosixFilePermissions.fromString("rwxr-xr-x"));
            }
            register(api(registered), component(RegistryComponent.COMPONENT, "x", "1", "X"));
            Path document = folder.resolve("x.json");
            assertEquals(0, browser(registered, "export", "-o", document.toString()).exit());
            Files.setPosixFilePermissions(document, PosixFilePermissions.fromString("rw-r--r--"));
            Path database = Harness.database(registered);
            List<String> before = List.of(Files.readString(document), Long.toString(Files.size(database)));

            Harness.Result removed = Harness.child(Harness.AS_NOBODY, registered, "remove", "--force", "x", "1");
            assertEquals(1, removed.exit(), removed.toString());
            assertEquals("ledra-browser: cannot unregister x#1 in " + database + ": "
                    + "storage failure: the database is unusable, read-only or the disk is full (status -5)"
                    + "; this user may not write to " + database + "\n", removed.err(), removed.toString());

            Harness.Result imported = Harness.child(Harness.AS_NOBODY, empty, "import", document.toString());
            assertEquals(1, imported.exit(), imported.toString());
            assertTrue(imported.err().contains("(status -5); this user may not write to " + empty + ";")
                    || imported.err().contains("(status -5); this user may not write to " + empty + "\n"),
                    imported.toString());
            assertFalse(Files.exists(Harness.database(empty)), "a database was made");

            assertEquals(before, List.of(Files.readString(document), Long.toString(Files.size(database))));
            assertEquals("x#1\n", browser(registered, "list", "--format", "%{ref}\\n").out());
        });
    }

    /**
     * A write refused because the registry's file system is mounted
     * read-only names that, rather than this user's rights: root may write
     * everywhere else. Reads go on.
     */
    @Test
    void aWriteOnAFileSystemMountedReadOnlyNamesIt() throws Exception {
        assumeTrue(Harness.runsAsRoot(), "needs root to mount a file system");
        Path source = Files.createDirectory(work.resolve("read-only-source"));
        register(api(source), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Path document = work.resolve("read-only.json");
        assertEquals(0, browser(source, "export", "-o", document.toString()).exit());
        Path mount = Files.createTempDirectory(Path.of("/tmp"), "ledra-read-only-");
        try {
            String mounted = run(List.of("mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", mount.toString()));
            assumeTrue(mounted.endsWith("[exit 0]\n"), "cannot mount a file system here: " + mounted);
            try {
                // Made by processes of their own: this one holds nothing there, so the remount can go ahead.
                Path registered = Files.createDirectory(mount.resolve("registered"));
                Path empty = Files.createDirectory(mount.resolve("empty"));
                assertEquals(0, Harness.child(List.of(), registered, "import", document.toString()).exit());
                assertEquals("[exit 0]\n", run(List.of("mount", "-o", "remount,ro", mount.toString())));
                Path database = Harness.database(registered);

                Harness.Result removed = Harness.child(List.of(), registered, "remove", "--force", "x", "1");
                assertEquals(1, removed.exit(), removed.toString());
                assertEquals("ledra-browser: cannot unregister x#1 in " + database + ": "
                        + "storage failure: the database is unusable, read-only or the disk is full (status -5); "
                        + database + " is on a file system mounted read-only\n", removed.err(), removed.toString());

                Harness.Result imported = Harness.child(List.of(), empty, "import", document.toString());
                assertEquals(1, imported.exit(), imported.toString());
                assertTrue(imported.err().contains("(status -5); " + empty + " is on a file system mounted read-only"),
                        imported.toString());

                assertEquals("x#1\n", Harness.child(List.of(), registered, "list", "--format", "%{ref}\\n").out());
            } finally {
                run(List.of("umount", mount.toString()));
            }
        } finally {
            Files.deleteIfExists(mount);
        }
    }

    /**
     * A registry made under another root (so that this process's library has
     * never opened this one) and copied to root, with nothing left beside it.
     */
    private static void copiedRegistry(Path root) throws Exception {
        Path other = Files.createDirectory(root.resolveSibling(root.getFileName() + "-source"));
        register(api(other), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Harness.sqlite(other, "PRAGMA wal_checkpoint(TRUNCATE);");
        Files.copy(Harness.database(other), Harness.database(root));
    }

    /**
     * A rollback journal that SQLite would play back into the database
     * file, as another database's left beside it would be: one record, page
     * 2 all zeros, with the header and checksum SQLite writes.
     */
    private static void strayJournal(Path database) throws IOException {
        final int pageSize = 4096;
        final int nonce = 0x1234567;
        ByteBuffer journal = ByteBuffer.allocate(512 + 4 + pageSize + 4);
        journal.put(new byte[] {(byte) 0xd9, (byte) 0xd5, 0x05, (byte) 0xf9, 0x20, (byte) 0xa1, 0x63, (byte) 0xd7});
        journal.putInt(1).putInt(nonce).putInt((int) (Files.size(database) / pageSize)).putInt(512).putInt(pageSize);
        // The checksum of a page of zeros is the nonce alone.
        journal.position(512).putInt(2).position(512 + 4 + pageSize).putInt(nonce);
        Files.write(database.resolveSibling(database.getFileName() + "-journal"), journal.array());
    }

    static Stream<Arguments> unusableDatabases() {
        return Stream.of(
                Arguments.of("text", (Setup) r -> Files.writeString(Harness.database(r), "not a database\n".repeat(20)),
                        "is not a registry database"),
                Arguments.of("a short file", (Setup) r -> Files.writeString(Harness.database(r), "SQLite format 3"),
                        "is not a registry database"),
                Arguments.of("a directory", (Setup) r -> Files.createDirectory(Harness.database(r)),
                        "is not a registry database"),
                Arguments.of("schema 99", (Setup) r -> {
                    copiedRegistry(r);
                    Harness.sqlite(r, "PRAGMA user_version = 99;");
                }, "(schema version 99)"),
                Arguments.of("a rollback journal not its own beside it", (Setup) r -> {
                    copiedRegistry(r);
                    strayJournal(Harness.database(r));
                }, "the rollback journal %s-journal lies beside it"),
                Arguments.of("a rollback journal beside the file its link leads to", (Setup) r -> {
                    // SQLite looks for the journal there, and that is the one to name.
                    copiedRegistry(r);
                    Path file = Files.move(Harness.database(r), r.resolve("registry-file.db"));
                    Files.createSymbolicLink(Harness.database(r), file);
                    strayJournal(file);
                }, "registry-file.db-journal lies beside it"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unusableDatabases")
    void anUnusableDatabaseIsNamedWithItsCauseAndLeftAlone(String what, Setup setup, String cause) throws Exception {
        Path root = Files.createDirectory(work.resolve("root"));
        Files.createDirectories(Harness.database(root).getParent());
        setup.make(root);
        byte[] before = Files.isRegularFile(Harness.database(root)) ? Files.readAllBytes(Harness.database(root)) : null;
        Path journal = Path.of(Harness.database(root) + "-journal");
        byte[] journalBefore = Files.exists(journal) ? Files.readAllBytes(journal) : null;
        for (List<String> args : List.of(List.of("list"), List.of("show", "x"), List.of("remove", "x"),
                List.of("export"), List.of("verify"))) {
            Harness.Result r = browser(root, args.toArray(new String[0]));
            assertEquals(1, r.exit(), args + "\n" + r);
            // verify reports a database it could open on standard output, one line a finding.
            String said = r.out().isEmpty() ? r.err() : r.out();
            assertTrue(said.contains(Harness.database(root).toString()), args + ": the path\n" + r);
            assertTrue(said.contains(String.format(cause, Harness.database(root))), args + ": the cause\n" + r);
            if (r.out().isEmpty()) {
                assertTrue(r.err().startsWith("ledra-browser: "), r.toString());
            } else {
                assertEquals("verify", args.get(0), r.toString());
            }
        }
        if (before != null) {
            assertArrayEquals(before, Files.readAllBytes(Harness.database(root)));
        }
        if (journalBefore != null) {
            assertArrayEquals(journalBefore, Files.readAllBytes(journal), "the journal is left as it was");
        }
    }

    /**
     * A FIFO where the database belongs is no database. Opened for reading,
     * it would wait for a writer that never comes: each command must name
     * it from its attributes, and leave it as it was. A command that waits
     * fails the test once it has waited 20 seconds.
     */
    @Test
    void aFifoWhereTheDatabaseBelongsIsNamedWithoutWaitingForAWriter() throws Exception {
        Path root = Files.createDirectory(work.resolve("root"));
        Path database = Harness.database(root);
        Files.createDirectories(database.getParent());
        assertEquals(0, new ProcessBuilder("mkfifo", database.toString()).start().waitFor(), "mkfifo");
        Path document = work.resolve("one.json");
        Files.writeString(document, "{\"format\": \"ledra-registry\", \"formatVersion\": 1, \"components\": []}\n");
        for (List<String> args : List.of(List.of("list"), List.of("show", "x"), List.of("tree"),
                List.of("remove", "x"), List.of("export"), List.of("verify"),
                List.of("import", document.toString()))) {
            Harness.Result[] result = new Harness.Result[1];
            Thread command = new Thread(() -> result[0] = browser(root, args.toArray(new String[0])));
            // One left waiting on the FIFO must not keep the test JVM from ending.
            command.setDaemon(true);
            command.start();
            command.join(TimeUnit.SECONDS.toMillis(20));
            assertFalse(command.isAlive(), args + ": still waiting after 20 s");
            Harness.Result r = result[0];
            assertEquals(1, r.exit(), args + "\n" + r);
            assertEquals("ledra-browser: " + database + " is not a registry database\n", r.err(), args + "\n" + r);
            assertEquals("", r.out(), args + "\n" + r);
        }
        assertTrue(Files.exists(database) && !Files.isRegularFile(database), "the FIFO is left as it was");
    }

    /**
     * A registry whose text the Java heap cannot hold (here a display name of
     * 40 million characters, read in a JVM given 16 MiB) ends each command
     * with one line naming the cause, as every error, not with the JVM's
     * stack trace.
     */
    @Test
    void aRegistryTheJavaHeapCannotHoldEndsEachCommandWithOneLine() throws Exception {
        Path root = Files.createDirectory(work.resolve("large"));
        register(api(root), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Harness.sqlite(root, "UPDATE display_name SET name = replace(hex(zeroblob(20000000)), '0', 'n');");
        for (List<String> args : List.of(List.of("list"), List.of("show", "x"), List.of("tree", "--json"),
                List.of("export"), List.of("verify"))) {
            Harness.Result r = Harness.child(List.of("env", "JDK_JAVA_OPTIONS=-Xmx16m"), root,
                    args.toArray(new String[0]));
            String err = r.err().replaceAll("(?m)^NOTE: Picked up JDK_JAVA_OPTIONS:.*\n", "");
            assertEquals(1, r.exit(), args + "\n" + r);
            assertTrue(err.matches("ledra-browser: out of memory: [^\n]+\n"), args + "\n" + r);
        }
    }

    /**
     * Another process (sqlite3) holding the database in exclusive locking
     * mode keeps every reader out: the read fails after the registry's own
     * wait, and says why. The suite runs with a short wait
     * (VESK_STANDIN_BUSY_TIMEOUT_MS).
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("reads")
    void aDatabaseLockedByAnotherProcessIsNamed(List<String> args, String who) throws Exception {
        Path root = copiedRegistry("locked");
        Process holder = hold(root, "PRAGMA locking_mode = EXCLUSIVE;\nBEGIN EXCLUSIVE;\n");
        try {
            Harness.Result r = browser(root, args.toArray(new String[0]));
            assertEquals(1, r.exit(), r.toString());
            assertEquals("ledra-browser: " + Harness.database(root) + " is locked by another process: "
                    + who + " timed out waiting for it\n", r.err(), r.toString());
            assertEquals("", r.out(), r.toString());
        } finally {
            release(holder);
        }
    }

    /**
     * A registry holding component x, made under another root and copied to
     * root {@code name}: this process's registry library holds no connection
     * there from before a lock is taken.
     */
    private Path copiedRegistry(String name) throws Exception {
        Path source = Files.createDirectory(work.resolve(name + "-source"));
        register(api(source), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Harness.sqlite(source, "PRAGMA wal_checkpoint(TRUNCATE);");
        Path root = Files.createDirectory(work.resolve(name));
        Files.createDirectories(Harness.database(root).getParent());
        Files.copy(Harness.database(source), Harness.database(root));
        return root;
    }

    static Stream<Arguments> reads() {
        return Stream.of(
                Arguments.of(List.of("list"), "the registry"),
                Arguments.of(List.of("show", "x"), "the registry"),
                Arguments.of(List.of("tree"), "the registry"),
                Arguments.of(List.of("owner", "/opt/x"), "the registry"),
                Arguments.of(List.of("export"), "the registry"),
                // not a finding of verify: the same error as for every read
                Arguments.of(List.of("verify"), "the registry"));
    }

    /**
     * A root spelled through a symbolic link and ".." names the folder the
     * registry library opens, where ".." leads from the link's target; the
     * browser reads that registry, not the one the tidied text would name.
     */
    @Test
    void aRootThroughALinkAndDotDotIsTheOneTheLibraryOpens() throws Exception {
        Path deep = Files.createDirectories(work.resolve("real").resolve("deep"));
        Path link = Files.createSymbolicLink(work.resolve("lnk"), deep);
        Path spelled = link.resolve("..").resolve("r");
        Files.createDirectories(work.resolve("real").resolve("r"));
        register(api(spelled), component(RegistryComponent.COMPONENT, "through.link", "1", "L"));
        Harness.Result r = browser(spelled, "list", "--format", "%{ref}\\n");
        assertEquals(0, r.exit(), r.toString());
        assertEquals("through.link#1\n", r.out(), r.toString());
    }

    /**
     * A lock that another process gives up just after the registry library
     * gave up waiting for it is no fault of the database: the read is made
     * again. The holder (sqlite3) lets go between the two reads, once the
     * first has failed, so the order is fixed whatever the timing.
     */
    @Test
    void aLockReleasedAfterTheLibraryGaveUpIsReadAgain() throws Exception {
        Path root = copiedRegistry("released");
        Process holder = hold(root, "PRAGMA locking_mode = EXCLUSIVE;\nBEGIN EXCLUSIVE;\n");
        try {
            Registry registry = Registry.open(root.toString());
            List<RegistryComponent[]> reads = new ArrayList<>();
            List<RegistryComponent> all = registry.all(() -> {
                RegistryComponent[] read = registry.api().n_getAll();
                reads.add(read);
                if (reads.size() == 1) {
                    try {
                        release(holder);
                    } catch (InterruptedException | IOException e) {
                        throw new AssertionError("cannot end sqlite3", e);
                    }
                }
                return read;
            });
            assertEquals(null, reads.get(0), "the first read was made while the lock was held");
            assertEquals(2, reads.size(), "read again");
            assertEquals(List.of("x"), all.stream().map(RegistryComponent::getID).toList());
        } finally {
            release(holder);
        }
    }

    /**
     * A read in a program one of whose other threads has the registry open
     * keeps this process's shared lock on the database, which SQLite holds
     * for as long as a connection is open. SQLite takes that lock once for
     * all the connections of a process, and the browser's reading the
     * database file itself lets go of it: the thread's own connection is
     * opened again, but while another thread's stays open, SQLite takes the
     * lock for none. Another program that then closes the registry takes
     * itself for its last user: sqlite3 removes the -wal and -shm files
     * (the registry library truncates the -wal file) under this process's
     * connections, and reads under way fail as of a damaged database.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("readsKeepingTheLock")
    void aReadWhileAnotherThreadHasTheRegistryOpenKeepsTheDatabaseLock(List<String> args) throws Exception {
        Path root = openOnThisThread("open-elsewhere");
        Harness.Result[] result = new Harness.Result[1];
        Thread reader = new Thread(() -> result[0] = browser(root, args.toArray(new String[0])));
        reader.start();
        reader.join();
        assertEquals(0, result[0].exit(), result[0].toString());
        assertAnotherProgramLeavesTheWalFiles(root);
    }

    /** The same for a read made again after a failed one, whose cause is looked for in between. */
    @Test
    void aReadMadeAgainWhileAnotherThreadHasTheRegistryOpenKeepsTheDatabaseLock() throws Exception {
        Path root = openOnThisThread("read-again");
        Registry registry = Registry.open(root.toString());
        int[] reads = {0};
        List<String> ids = new ArrayList<>();
        RuntimeException[] failed = new RuntimeException[1];
        Thread reader = new Thread(() -> {
            try {
                // The first lookup fails, as a transient failure of the library's would.
                registry.all(() -> reads[0]++ == 0 ? null : registry.api().n_getAll())
                        .forEach(c -> ids.add(c.getID()));
            } catch (RuntimeException e) {
                failed[0] = e;
            }
        });
        reader.start();
        reader.join();
        assertEquals(null, failed[0]);
        assertEquals(2, reads[0], "read again");
        assertEquals(List.of("x"), ids);
        assertAnotherProgramLeavesTheWalFiles(root);
    }

    /** A root whose registry holds x, with this thread's connection open, as a program's would be. */
    private Path openOnThisThread(String name) throws Exception {
        Path root = Files.createDirectory(work.resolve(name));
        register(api(root), component(RegistryComponent.PRODUCT, "x", "1", "X"));
        Path database = Harness.database(root);
        for (String companion : List.of("-wal", "-shm")) {
            assertTrue(Files.exists(database.resolveSibling(database.getFileName() + companion)),
                    "the registry keeps its " + companion + " file");
        }
        return root;
    }

    /** Another program opens and closes the registry, and takes itself for the last user only if it is. */
    private static void assertAnotherProgramLeavesTheWalFiles(Path root) throws Exception {
        assertEquals("1\n", Harness.sqlite(root, "SELECT count(*) FROM component;"));
        Path database = Harness.database(root);
        for (String companion : List.of("-wal", "-shm")) {
            Path file = database.resolveSibling(database.getFileName() + companion);
            assertTrue(Files.exists(file), "another program removed " + file + " under this process's connection");
        }
        assertEquals("x#1\n", browser(root, "list", "--format", "%{ref}\\n").out());
    }

    static Stream<Arguments> readsKeepingTheLock() {
        return Stream.of(
                Arguments.of(List.of("list")),
                Arguments.of(List.of("show", "x")),
                Arguments.of(List.of("tree")),
                Arguments.of(List.of("owner", "/opt/x")),
                Arguments.of(List.of("export")),
                Arguments.of(List.of("remove", "--dry-run", "x")),
                Arguments.of(List.of("verify")));
    }

    /**
     * A change while another process holds the write lock (readers still
     * read) fails once the registry gives up waiting: exit status 1, the
     * database named with the cause, and the registry as it was.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("changes")
    void aChangeWhileAnotherProcessHoldsTheWriteLockFailsAndSaysSo(String what, List<String> args)
            throws Exception {
        Path root = Files.createDirectory(work.resolve("write-locked"));
        register(api(root), component(RegistryComponent.COMPONENT, "x", "1", "X"));
        Path other = Files.createDirectory(work.resolve("other"));
        register(api(other), component(RegistryComponent.COMPONENT, "y", "2", "Y"));
        Path document = work.resolve("y.json");
        assertEquals(0, browser(other, "export", "-o", document.toString()).exit());
        String before = browser(root, "export").out();

        Process holder = hold(root, "BEGIN IMMEDIATE;\n");
        Harness.Result r;
        try {
            List<String> command = new ArrayList<>();
            for (String a : args) {
                command.add(a.replace("DOCUMENT", document.toString()));
            }
            r = browser(root, command.toArray(new String[0]));
        } finally {
            release(holder);
        }
        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: "), r.toString());
        assertTrue(r.err().contains(Harness.database(root).toString()), "the path\n" + r);
        assertTrue(r.err().contains("locked by another process"), "the cause\n" + r);
        assertEquals(1, r.err().split("\n").length, "one line\n" + r);
        assertEquals(before, browser(root, "export").out(), "the registry changed");
    }

    static Stream<Arguments> changes() {
        return Stream.of(
                Arguments.of("remove", List.of("remove", "x")),
                Arguments.of("remove --force --recursive", List.of("remove", "--force", "--recursive", "x")),
                Arguments.of("import --merge", List.of("import", "--merge", "DOCUMENT")));
    }

    /** sqlite3 on the database under root, once it has run sql and holds what sql takes. */
    private static Process hold(Path root, String sql) throws IOException {
        Process holder = new ProcessBuilder("sqlite3", Harness.database(root).toString())
                .redirectErrorStream(true).start();
        var in = holder.getOutputStream();
        in.write((sql + "SELECT 'held';\n").getBytes(StandardCharsets.UTF_8));
        in.flush();
        var answers = new java.io.BufferedReader(new java.io.InputStreamReader(holder.getInputStream(),
                StandardCharsets.UTF_8));
        for (String line = answers.readLine(); !"held".equals(line); line = answers.readLine()) {
            assertTrue(line != null, "sqlite3 ended before it held the lock");
        }
        return holder;
    }

    private static void release(Process holder) throws InterruptedException, IOException {
        holder.getOutputStream().close();
        holder.waitFor(60, TimeUnit.SECONDS);
        holder.destroy();
    }

    /** A user who may not read the database is told so, by a second process running as that user. */
    @Test
    void aUserWhoCannotReadTheDatabaseIsToldSo() throws Exception {
        assumeTrue("0".equals(run(List.of("id", "-u")).trim()), "needs root to switch to another user");
        assumeTrue(Files.isExecutable(Path.of("/usr/bin/setpriv")), "needs setpriv");
        Path root = Files.createTempDirectory(Path.of("/tmp"), "ledra-unreadable-");
        try {
            Files.setPosixFilePermissions(root, PosixFilePermissions.fromString("rwxr-xr-x"));
            register(api(root), component(RegistryComponent.COMPONENT, "x", "1", "X"));
            for (Path p = Harness.database(root).getParent(); !p.equals(root); p = p.getParent()) {
                Files.setPosixFilePermissions(p, PosixFilePermissions.fromString("rwxr-xr-x"));
            }
            Files.setPosixFilePermissions(Harness.database(root), PosixFilePermissions.fromString("rw-------"));
            List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=nobody", "--regid=nogroup",
                    "--clear-groups", System.getProperty("ledra.test.java"),
                    "-Djava.library.path=" + System.getProperty("ledra.test.libraryPath"),
                    "-cp", System.getProperty("ledra.test.classpath.browser"),
                    "com.tarsk.mirel.ledra.browser.LedraBrowser", "--root", root.toString(), "list"));
            String out = run(command);
            assertEquals("ledra-browser: cannot read " + Harness.database(root) + ": permission denied\n[exit 1]\n", out);
        } finally {
            try (Stream<Path> s = Files.walk(root)) {
                s.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    private static String run(List<String> command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "timed out: " + command);
        return command.get(0).equals("id") ? out : out + "[exit " + p.exitValue() + "]\n";
    }
}
