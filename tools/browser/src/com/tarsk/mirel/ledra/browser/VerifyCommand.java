package com.tarsk.mirel.ledra.browser;

import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.Callable;
import java.util.stream.Collectors;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

@Command(name = "verify", mixinStandardHelpOptions = true,
        description = "Checks the registry's database, reading only: its schema version, SQLite's "
                + "integrity check, links whose other end is missing, parent loops, values the registry always "
                + "stores missing from a row, the same characters stored "
                + "twice in the two encodings of older libraries, whether the registry "
                + "library reads it, and locations that "
                + "no longer exist on disk (reported as notes, not faults of the registry). "
                + "Exit status 0 when clean, 1 with one line per finding.")
final class VerifyCommand implements Callable<Integer> {

    @Mixin
    RootOption root;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        PrintWriter out = self.commandLine().getOut();
        Registry registry = root.open();
        Path database = registry.database();
        // One line per finding whatever the text holds (SQLite's own has newlines).
        String shown = Escaped.line(database.toString());
        if (RegistryFile.holdsNothing(database)) {
            return nothingToCheck(out, shown);
        }
        List<String> findings = new ArrayList<>();
        List<String> notes = new ArrayList<>();
        try {
            // Whether the registry library itself reads it (a schema version it knows, for one).
            registry.all();
        } catch (BrowserException e) {
            if (e.locked) {
                throw e;
            }
            findings.add("registry: " + e.getMessage());
        }
        if (RegistryFile.holdsNothing(database)) {
            return nothingToCheck(out, shown);  // removed meanwhile
        }
        // The checks read through SQLite, which keeps this process's locks
        // on the file (see Registry.all()); the file is read here only when
        // SQLite cannot open it, to name the cause. The driver's open of a
        // file it cannot open at all is not clean JNI, so that is asked of
        // the file's attributes first.
        RegistryFile file = null;
        Connection c = null;
        try {
            if (!RegistryFile.opensForReading(database)) {
                throw new SQLException("cannot open " + database);
            }
            c = RegistryDatabase.open(database);
        } catch (SQLException e) {
            file = registry.file();
            if (file.holdsNothing()) {
                return nothingToCheck(out, shown);  // removed meanwhile
            }
            file.checkReadable();
            RegistryFile.checkBesideReadable(database);
            if (RegistryDatabase.isBusy(e)) {
                throw BrowserException.locked(database, "verify");
            }
            if (!RegistryDatabase.isDamage(e)) {
                // Not the file's fault (a journal a check that only reads cannot
                // play back, the registry's own or not, or a lock this user
                // cannot take): no answer.
                Path journal = RegistryFile.journal(database);
                throw BrowserException.failure("cannot check " + database + ": " + (journal == null ? e.getMessage()
                        : "the rollback journal " + journal + " lies beside it, which a check that only reads "
                                + "does not play back"));
            }
            // A file too damaged for its first read: that is the finding, and no check can run.
            findings.add(0, "integrity: the database cannot be opened: " + e.getMessage());
        }
        if (c != null) {
            try (Connection open = c; Statement s = open.createStatement()) {
                // One read transaction: every check sees the same state, not
                // a component list from before a registration and its links
                // from after it.
                open.setAutoCommit(false);
                out.println(shown + ": schema version "
                        + RegistryDatabase.schemaVersion(s, () -> registry.file().schemaVersion));
                // Each check on its own: a damaged table stops only the checks that read it.
                check("integrity", findings, () -> integrity(s, findings));
                Map<Long, String> refs = new HashMap<>();
                boolean[] componentsRead = {false};
                check("components", findings, () -> {
                    refs.putAll(components(s));
                    componentsRead[0] = true;
                });
                check("missing values", findings, () -> missingValues(s, refs, findings));
                check("encodings", findings, () -> storedTwice(s, refs, findings));
                if (componentsRead[0]) {
                    check("links", findings, () -> links(s, refs, findings));
                } else {
                    // Without the components every link would look dangling.
                    findings.add("links: cannot be checked: the components cannot be read");
                }
                check("parent loops", findings, () -> parentLoops(s, refs, findings));
                check("locations", findings, () -> locations(s, registry.root(), notes));
            } catch (SQLException e) {
                findings.add("checks: cannot be run: " + e.getMessage());
            }
        } else {
            out.println(shown + ": schema version " + file.schemaVersion);
        }
        for (String f : findings) {
            out.println(Escaped.line(f));
        }
        for (String n : notes) {
            out.println(Escaped.line(n));
        }
        out.println(shown + ": " + (findings.isEmpty() ? "clean" : findings.size() + " findings")
                + (notes.isEmpty() ? "" : ", " + notes.size() + " missing locations"));
        return findings.isEmpty() ? LedraBrowser.EXIT_OK : LedraBrowser.EXIT_FAILURE;
    }

    private static int nothingToCheck(PrintWriter out, String shown) {
        out.println(shown + ": no registry database yet (an empty registry): nothing to check");
        return LedraBrowser.EXIT_OK;
    }

    interface Check {
        void run() throws SQLException;
    }

    private static void check(String what, List<String> findings, Check check) {
        try {
            check.run();
        } catch (SQLException e) {
            findings.add(what + ": cannot be checked: " + e.getMessage());
        }
    }

    private static void integrity(Statement s, List<String> findings) throws SQLException {
        try (ResultSet r = s.executeQuery("PRAGMA integrity_check")) {
            while (r.next()) {
                String line = r.getString(1);
                if (!"ok".equals(line)) {
                    findings.add("integrity: " + line);
                }
            }
        }
    }

    /** id#instance of every stored component by its row. */
    private static Map<Long, String> components(Statement s) throws SQLException {
        Map<Long, String> refs = new HashMap<>();
        try (ResultSet r = s.executeQuery("SELECT seq, id, instance FROM component")) {
            while (r.next()) {
                refs.put(r.getLong(1), StoredText.of(r.getBytes(2)) + "#" + r.getLong(3));
            }
        }
        return refs;
    }

    /**
     * Values the registry always stores, missing from rows that another
     * program wrote once the tables had lost their constraints (a repair by
     * other means, say). The registry's reads skip such rows, so this is the
     * one place that shows them.
     */
    private static void missingValues(Statement s, Map<Long, String> refs, List<String> findings)
            throws SQLException {
        try (ResultSet r = s.executeQuery("SELECT seq, id IS NULL, instance IS NULL, component_type IS NULL"
                + " FROM component WHERE id IS NULL OR instance IS NULL OR component_type IS NULL ORDER BY seq")) {
            while (r.next()) {
                String[] what = {"id", "instance number", "type code"};
                for (int i = 0; i < what.length; i++) {
                    if (r.getBoolean(2 + i)) {
                        findings.add("missing value: component row " + r.getLong(1) + " has no " + what[i]);
                    }
                }
            }
        }
        for (String[] list : new String[][] {{"display_name", "lang", "a display name of", "has no language"},
                {"compatible_version", "version", "a compatible version of", "is null"},
                {"app_data", "key", "a data pair of", "has no key"}}) {
            try (ResultSet r = s.executeQuery("SELECT seq FROM " + list[0] + " WHERE " + list[1] + " IS NULL"
                    + " ORDER BY seq, pos")) {
                while (r.next()) {
                    findings.add("missing value: " + list[2] + " " + refs.getOrDefault(r.getLong(1), "row "
                            + r.getLong(1)) + " " + list[3]);
                }
            }
        }
    }

    /**
     * The same characters stored in both encodings, by older libraries: an
     * identity held twice, or a compatible version or data key held twice by
     * one component. A file of schema version 1 holding them cannot be
     * rewritten in the current form, so every write to it fails.
     */
    private static void storedTwice(Statement s, Map<Long, String> refs, List<String> findings)
            throws SQLException {
        Map<List<Integer>, List<Long>> rows = new LinkedHashMap<>();
        try (ResultSet r = s.executeQuery("SELECT seq, id, instance FROM component ORDER BY seq")) {
            while (r.next()) {
                byte[] id = r.getBytes(2);
                if (id == null) {
                    continue;  // a missing value, reported as such
                }
                List<Integer> key = new ArrayList<>(StoredText.key(id));
                key.add(-1 - 256);  // apart from the id's characters
                key.add(r.getInt(3));
                rows.computeIfAbsent(key, k -> new ArrayList<>()).add(r.getLong(1));
            }
        }
        rows.forEach((who, seqs) -> {
            if (seqs.size() > 1) {
                findings.add("stored twice, in two encodings: " + refs.get(seqs.get(0)) + " (rows "
                        + joined(seqs) + ")");
            }
        });
        for (String[] list : new String[][] {{"compatible_version", "version", "compatible version"},
                {"app_data", "key", "data key"}}) {
            Map<Long, Map<List<Integer>, List<byte[]>>> seen = new TreeMap<>();
            try (ResultSet r = s.executeQuery("SELECT seq, " + list[1] + " FROM " + list[0] + " ORDER BY seq, pos")) {
                while (r.next()) {
                    byte[] value = r.getBytes(2);
                    if (value == null) {
                        continue;  // a missing value, reported as such
                    }
                    seen.computeIfAbsent(r.getLong(1), k -> new LinkedHashMap<>())
                            .computeIfAbsent(StoredText.key(value), k -> new ArrayList<>()).add(value);
                }
            }
            seen.forEach((seq, values) -> values.forEach((key, stored) -> {
                if (stored.size() > 1) {
                    findings.add("stored twice, in two encodings: " + list[2] + " " + StoredText.of(stored.get(0))
                            + " of " + refs.getOrDefault(seq, "row " + seq));
                }
            }));
        }
    }

    private static String joined(List<Long> seqs) {
        return seqs.stream().map(String::valueOf).collect(Collectors.joining(", "));
    }

    private static void links(Statement s, Map<Long, String> refs, List<String> findings) throws SQLException {
        try (ResultSet r = s.executeQuery("SELECT kind, from_seq, to_seq FROM link ORDER BY made")) {
            while (r.next()) {
                String kind = r.getInt(1) == 0 ? "parent link" : "requirement";
                String from = refs.get(r.getLong(2));
                String to = refs.get(r.getLong(3));
                if (from == null || to == null) {
                    findings.add("dangling " + kind + ": "
                            + (from == null ? "missing component (row " + r.getLong(2) + ")" : from) + " -> "
                            + (to == null ? "missing component (row " + r.getLong(3) + ")" : to));
                }
            }
        }
    }

    /** Follows every chain of parents once; a chain that comes back to itself is a loop. */
    private static void parentLoops(Statement s, Map<Long, String> refs, List<String> findings)
            throws SQLException {
        Map<Long, Long> parent = new HashMap<>();
        try (ResultSet r = s.executeQuery("SELECT from_seq, to_seq FROM link WHERE kind = 0 ORDER BY made")) {
            while (r.next()) {
                parent.putIfAbsent(r.getLong(1), r.getLong(2));
            }
        }
        Map<Long, Integer> walk = new HashMap<>();  // row -> walk that reached it
        int walkNumber = 0;
        for (Long start : parent.keySet()) {
            if (walk.containsKey(start)) {
                continue;
            }
            walkNumber++;
            Long at = start;
            while (at != null && !walk.containsKey(at)) {
                walk.put(at, walkNumber);
                at = parent.get(at);
            }
            if (at != null && walk.get(at) == walkNumber) {
                // This walk came back to a row of its own: report the loop from there.
                List<String> loop = new ArrayList<>();
                Long x = at;
                do {
                    loop.add(refs.getOrDefault(x, "row " + x));
                    x = parent.get(x);
                } while (!x.equals(at));
                loop.add(refs.getOrDefault(at, "row " + at));
                findings.add("parent loop: " + String.join(" -> ", loop));
            }
        }
    }

    private static void locations(Statement s, Path root, List<String> notes) throws SQLException {
        try (ResultSet r = s.executeQuery(
                "SELECT id, instance, location FROM component WHERE location IS NOT NULL ORDER BY seq")) {
            while (r.next()) {
                String location = StoredText.of(r.getBytes(3));
                if (location.isEmpty()) {
                    continue;
                }
                if (!exists(root, location)) {
                    notes.add("missing location: " + StoredText.of(r.getBytes(1)) + "#" + r.getLong(2) + ": "
                            + location);
                }
            }
        }
    }

    /** Whether a registered location exists under the registry's root. */
    private static boolean exists(Path root, String location) {
        try {
            Path p = Path.of(location);
            Path under = p.isAbsolute() ? root.resolve(root.getRoot().relativize(p)) : root.resolve(p);
            return Files.exists(under);
        } catch (InvalidPathException e) {
            return false;
        }
    }
}
