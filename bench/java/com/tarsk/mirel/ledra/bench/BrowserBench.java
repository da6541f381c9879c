package com.tarsk.mirel.ledra.bench;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.browser.LedraBrowser;

import java.io.PrintWriter;
import java.io.Writer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The browser's cost per component on a large registry, against the
 * bridge's n_getAll on the same registry: list, export and export
 * --format cyclonedx, each the median of five runs in this JVM, with the
 * output formatted in full and thrown away.
 *
 *   java ... BrowserBench DIR [COMPONENTS]
 */
public final class BrowserBench {

    private static final double LIMIT = 1.5;
    private static final int RUNS = 5;

    private BrowserBench() {
    }

    interface Run {
        void run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        Path root = Path.of(args[0]).toAbsolutePath();
        int n = args.length > 1 ? Integer.parseInt(args[1]) : 100_000;
        Files.createDirectories(root);
        LedraAPI api = new LedraAPI();
        api.n_setAlternateRoot(root.toString());
        RegistryComponent[] present = api.n_getAll();
        if (present == null || present.length != n) {
            if (present != null && present.length > 0) {
                throw new IllegalStateException(root + " holds " + present.length + " components, not " + n);
            }
            System.out.println("registering " + n + " components under " + root + " ...");
            BenchSetup.populate(api, "bench.component.", n);
        }
        present = null;

        double getAll = median(() -> {
            RegistryComponent[] all = api.n_getAll();
            if (all == null || all.length != n) {
                throw new IllegalStateException("n_getAll gave the wrong count");
            }
        });
        String r = "--root=" + root;
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {"n_getAll", fmt(getAll), fmt(getAll * 1e6 / n), "1.00"});
        boolean ok = true;
        for (String[] command : new String[][] {
                {"list", r, "list"},
                {"export", r, "export"},
                {"export --format cyclonedx", r, "export", "--format", "cyclonedx"}}) {
            String[] argv = java.util.Arrays.copyOfRange(command, 1, command.length);
            double t = median(() -> {
                PrintWriter out = new PrintWriter(Writer.nullWriter());
                PrintWriter err = new PrintWriter(Writer.nullWriter());
                int status = LedraBrowser.run(argv, out, err);
                if (status != 0) {
                    throw new IllegalStateException(command[0] + " exited " + status);
                }
            });
            double ratio = t / getAll;
            ok &= ratio <= LIMIT;
            rows.add(new String[] {command[0], fmt(t), fmt(t * 1e6 / n), String.format("%.2f", ratio)});
        }
        System.out.printf("%nBrowser on %,d components (median of %d runs):%n", n, RUNS);
        System.out.printf("| %-26s | %10s | %18s | %12s |%n", "operation", "total (ms)", "per component (ns)",
                "/ n_getAll");
        System.out.printf("|%s|%s|%s|%s|%n", "-".repeat(28), "-".repeat(12), "-".repeat(20), "-".repeat(14));
        for (String[] row : rows) {
            System.out.printf("| %-26s | %10s | %18s | %12s |%n", (Object[]) row);
        }
        System.out.printf("per-component cost of list, export and cyclonedx %s %.1fx that of n_getAll%n",
                ok ? "within" : "OVER", LIMIT);
        if (!ok) {
            System.exit(1);
        }
    }

    /** Median wall time in milliseconds, after one warm-up run. */
    private static double median(Run run) throws Exception {
        run.run();
        List<Double> times = new ArrayList<>();
        for (int i = 0; i < RUNS; i++) {
            System.gc();
            long start = System.nanoTime();
            run.run();
            times.add((System.nanoTime() - start) / 1e6);
        }
        Collections.sort(times);
        return times.get(RUNS / 2);
    }

    private static String fmt(double v) {
        return String.format("%.1f", v);
    }
}
