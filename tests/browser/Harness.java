package com.tarsk.mirel.ledra.browser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;

import com.google.gson.JsonElement;
import com.google.gson.JsonParser;

import java.io.IOException;
import java.io.InputStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The browser run in the test's own JVM (checked JNI, the stand-in
 * registry), and registries built for it through the same bridge.
 */
final class Harness {

    /** What a JVM prints when checked JNI or the JVM itself objects. */
    private static final Pattern JVM_COMPLAINT = Pattern.compile("WARNING|FATAL ERROR");

    private Harness() {
    }

    record Result(int exit, String out, String err) {
        List<String> lines() {
            return out.isEmpty() ? List.of() : Arrays.asList(out.split("\n"));
        }

        JsonElement json() {
            return JsonParser.parseString(out);
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n--- stdout\n" + out + "--- stderr\n" + err;
        }
    }

    static Result browser(Path root, String... args) {
        List<String> all = new ArrayList<>();
        if (root != null) {
            all.add("--root=" + root);
        }
        all.addAll(List.of(args));
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        int exit = LedraBrowser.run(all.toArray(new String[0]), new PrintWriter(out), new PrintWriter(err));
        return new Result(exit, out.toString(), err.toString());
    }

    /** The bridge, working on root. */
    static LedraAPI api(Path root) {
        LedraAPI api = new LedraAPI();
        api.n_setAlternateRoot(root.toString());
        return api;
    }

    static RegistryComponent component(int type, String id, String version, String name) {
        RegistryComponent c;
        switch (type) {
            case RegistryComponent.PRODUCT: c = new SoftwareProduct(id + "-unique"); break;
            case RegistryComponent.FEATURE: c = new SoftwareFeature(id + "-unique"); break;
            case RegistryComponent.ELEMENT: c = new SoftwareElement(id + "-unique"); break;
            default: c = new RegistryComponent(id + "-unique"); c.setComponentType(type); break;
        }
        c.setID(id);
        c.setVersion(version);
        c.setDisplayName(name);
        c.setVendor("Vendor of " + id);
        c.setLocation("/opt/" + id);
        return c;
    }

    static RegistryComponent register(LedraAPI api, RegistryComponent c) {
        assertEquals(0, api.n_register(c), "register " + c);
        return c;
    }

    /** Registers a chain of parents on root: chain.0 holds chain.1, which holds chain.2, and so on. */
    static void chainOfParents(Path root, int depth) {
        LedraAPI api = api(root);
        RegistryComponent previous = null;
        for (int i = 0; i < depth; i++) {
            RegistryComponent c = register(api, component(RegistryComponent.ELEMENT, "chain." + i, "1", "link " + i));
            if (previous != null) {
                assertEquals(0, api.n_addChildComponent(previous, c));
            }
            previous = c;
        }
    }

    /**
     * Registers top, a, b, c and self on root, then writes parent links
     * that loop, as another tool might: a holds c, c holds b and b holds a,
     * and self is its own parent; top has none.
     */
    static void parentLoops(Path root) throws IOException, InterruptedException {
        LedraAPI api = api(root);
        for (String id : List.of("top", "a", "b", "c", "self")) {
            register(api, component(RegistryComponent.COMPONENT, id, "1", id.toUpperCase(java.util.Locale.ROOT)));
        }
        sqlite(root, "PRAGMA foreign_keys = OFF;"
                + "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, f.seq, t.seq FROM component f, component t"
                + " WHERE (f.id, t.id) IN (VALUES ('a', 'c'), ('b', 'a'), ('c', 'b'), ('self', 'self'));");
    }

    static Vector<String> versions(String... v) {
        return new Vector<>(List.of(v));
    }

    static Vector<KeyValuePair> data(String... keysAndValues) {
        Vector<KeyValuePair> pairs = new Vector<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            pairs.add(new KeyValuePair(keysAndValues[i], keysAndValues[i + 1]));
        }
        return pairs;
    }

    static Path database(Path root) {
        return root.resolve("var/lib/vesk/registry.db");
    }

    /** Runs Debian's sqlite3 on the registry's database, as another tool would write it. */
    static String sqlite(Path root, String sql) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("sqlite3", database(root).toString())
                .redirectErrorStream(true).start();
        p.getOutputStream().write(sql.getBytes(StandardCharsets.UTF_8));
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0) {
            throw new AssertionError("sqlite3 failed on " + sql + ":\n" + out);
        }
        return out;
    }

    interface FolderWork {
        void run(Path folder) throws Exception;
    }

    /**
     * work on a fresh folder under /tmp, where the user nobody can reach it
     * (a test's own folder is private), removed afterwards; skipped where
     * this process cannot run a command as nobody.
     */
    static void onFolderForNobody(String name, FolderWork work) throws Exception {
        assumeTrue(runsAsRoot(), "needs root to switch to another user");
        assumeTrue(Files.isExecutable(Path.of("/usr/bin/setpriv")), "needs setpriv");
        Path folder = Files.createTempDirectory(Path.of("/tmp"), "ledra-" + name + "-");
        try {
            work.run(folder);
        } finally {
            try (Stream<Path> s = Files.walk(folder)) {
                s.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    /** The prefix that runs a command as the user nobody. */
    static final List<String> AS_NOBODY = List.of("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups");

    /**
     * The prefix for child() that preloads the library the system property
     * names ahead of the registry library, with the environment given. The
     * sanitizer build's runtime, when preloaded, stays first.
     */
    static List<String> preloading(String property, String... environment) {
        String preloaded = System.getenv("LD_PRELOAD");
        List<String> prefix = new ArrayList<>(List.of("env", "LD_PRELOAD="
                + (preloaded == null || preloaded.isEmpty() ? "" : preloaded + ":") + System.getProperty(property)));
        prefix.addAll(List.of(environment));
        return prefix;
    }

    /**
     * The browser in a JVM of its own, started through prefix (a command that
     * ends by running its arguments), for what only a process of its own
     * shows: another user, a resource limit.
     */
    static Result child(List<String> prefix, Path root, String... args) throws IOException, InterruptedException {
        return finished(started(prefix, root, args));
    }

    /**
     * The browser run as child() runs it, sent SIGTERM once begun holds
     * (polled while it runs); its output is read to its end all the same.
     */
    static Result terminatedOnce(BooleanSupplier begun, Path root, String... args)
            throws IOException, InterruptedException {
        Running running = started(List.of(), root, args);
        while (!begun.getAsBoolean() && running.process().isAlive()) {
            Thread.sleep(5);
        }
        // SIGTERM through the process's handle, which checks the process's
        // start time (another may have been given the pid of one that has
        // ended) and, unlike Process.destroy(), leaves its output to read.
        ProcessHandle handle = running.process().toHandle();
        assertTrue(handle.supportsNormalTermination(), "no SIGTERM through a process handle here");
        handle.destroy();
        return finished(running);
    }

    /**
     * The browser run as child() runs it, in a JVM that is already ending on
     * a signal (SIGTERM's status, 143) when the browser's main begins, as
     * when a signal comes just after the JVM has started: the JVM halts once
     * main has returned.
     */
    static Result inAnEndingJvm(Path root, String... args) throws IOException, InterruptedException {
        return finished(started(List.of(), Ending.class.getName(),
                System.getProperty("ledra.test.classpath.browser") + ":" + ownJar(),
                root, args));
    }

    /** The jar (or folder) these classes were loaded from. */
    private static String ownJar() {
        try {
            return Path.of(Harness.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (java.net.URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The main of inAnEndingJvm's JVM. */
    static final class Ending {
        public static void main(String[] args) throws InterruptedException {
            java.util.concurrent.CountDownLatch ending = new java.util.concurrent.CountDownLatch(1);
            java.util.concurrent.CountDownLatch returned = new java.util.concurrent.CountDownLatch(1);
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                ending.countDown();
                try {
                    returned.await(60, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }));
            new Thread(() -> System.exit(143)).start();
            ending.await();
            try {
                LedraBrowser.main(args);
            } finally {
                returned.countDown();
            }
        }
    }

    /** A browser started, its output read as it comes. */
    private record Running(Process process, CompletableFuture<String> out, CompletableFuture<String> err) {
    }

    private static Running started(List<String> prefix, Path root, String... args) throws IOException {
        return started(prefix, "com.tarsk.mirel.ledra.browser.LedraBrowser",
                System.getProperty("ledra.test.classpath.browser"), root, args);
    }

    private static Running started(List<String> prefix, String mainClass, String classpath, Path root,
            String... args) throws IOException {
        List<String> command = new ArrayList<>(prefix);
        command.add(System.getProperty("ledra.test.java"));
        for (String option : System.getProperty("ledra.test.jvmOptions", "").trim().split("\\s+")) {
            if (!option.isEmpty()) {
                command.add(option);
            }
        }
        command.addAll(List.of("-Djava.library.path=" + System.getProperty("ledra.test.libraryPath"),
                "-cp", classpath, mainClass, "--root", root.toString()));
        command.addAll(List.of(args));
        Process p = new ProcessBuilder(command).start();
        p.getOutputStream().close();
        return new Running(p, text(p.getInputStream()), text(p.getErrorStream()));
    }

    private static Result finished(Running running) throws InterruptedException {
        Process p = running.process();
        CompletableFuture<String> out = running.out();
        CompletableFuture<String> err = running.err();
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("timed out: " + p.info().commandLine().orElse("the browser"));
        }
        Result r = new Result(p.exitValue(), out.join(), err.join());
        // Checked JNI warns on standard output as well as on standard error.
        if (JVM_COMPLAINT.matcher(r.out() + r.err()).find()) {
            throw new AssertionError("the JVM complained:\n" + r);
        }
        return r;
    }

    private static CompletableFuture<String> text(InputStream in) {
        return CompletableFuture.supplyAsync(() -> {
            try {
                return new String(in.readAllBytes(), StandardCharsets.UTF_8);
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        });
    }

    /** Whether this process runs as root, as id(1) reports it. */
    static boolean runsAsRoot() throws IOException, InterruptedException {
        Process id = new ProcessBuilder("id", "-u").start();
        String uid = new String(id.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        return id.waitFor() == 0 && uid.equals("0");
    }

    /** Every file under dir, for checking that a command wrote nothing. */
    static List<String> files(Path dir) throws IOException {
        if (!Files.exists(dir)) {
            return List.of();
        }
        try (var s = Files.walk(dir)) {
            return s.map(p -> dir.relativize(p).toString()).sorted().toList();
        }
    }
}
