package com.tarsk.mirel.ledra.stress;

import static com.tarsk.mirel.ledra.stress.Stress.pairs;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_EXISTS;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.Supplier;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * One JVM, one thread, a million native calls of every kind on a small
 * registry. Each round builds a product with two children, links, data and
 * versions, reads it all back, and takes it apart again, so the registry
 * ends each round as it began it. Afterwards no component record may be
 * left unreleased, and the native heap must have stopped growing once the
 * JVM had warmed up.
 */
class SoakTest {
    private static final int RESIDENTS = 5;

    @TempDir
    Path root;

    private final LedraAPI api = new LedraAPI();
    private final Map<String, long[]> perOperation = new TreeMap<>();
    private long calls;

    /** Makes one native call, counting it and its time under the operation's name. */
    private <T> T call(String operation, Supplier<T> body) {
        long start = System.nanoTime();
        T result = body.get();
        long[] figures = perOperation.computeIfAbsent(operation, k -> new long[2]);
        figures[0]++;
        figures[1] += System.nanoTime() - start;
        calls++;
        return result;
    }

    private void run(String operation, Runnable body) {
        call(operation, () -> {
            body.run();
            return null;
        });
    }

    @Test
    void aMillionMixedCallsLeaveNoRecordAndNoHeapBehind() {
        long target = Long.getLong("ledra.soak.calls", 1_000_000L);
        api.n_setAlternateRoot(root.toString());

        List<RegistryComponent> residents = new ArrayList<>();
        for (int i = 0; i < RESIDENTS; i++) {
            RegistryComponent r = described(new SoftwareFeature("uniq.soak.resident" + i), "soak.resident" + i);
            assertEquals(OK, api.n_register(r));
            residents.add(r);
        }
        long recordsAtStart = NativeProbe.liveRecords();

        long warmUp = target / 10;
        long heapAfterWarmUp = -1;
        long nextSample = warmUp;
        List<String> samples = new ArrayList<>();
        long started = System.nanoTime();
        for (int round = 0; calls < target; round++) {
            round(round, residents);
            if (calls >= nextSample) {
                long heap = NativeProbe.heapInUse();
                if (heapAfterWarmUp < 0) heapAfterWarmUp = heap;
                samples.add(String.format("%,d calls: %,d bytes", calls, heap));
                nextSample += target / 10;
            }
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        long heapAtEnd = NativeProbe.heapInUse();

        System.out.printf("soak: %,d native calls in %.1f s (%,.0f calls/s)%n", calls, seconds, calls / seconds);
        System.out.println("native heap in use after warm-up and at each tenth:");
        samples.forEach(s -> System.out.println("  " + s));
        System.out.println("time by operation (calls, total ms, mean us):");
        perOperation.entrySet().stream()
                .sorted((a, b) -> Long.compare(b.getValue()[1], a.getValue()[1]))
                .forEach(e -> System.out.printf("  %-26s %,9d %,9.0f %8.2f%n", e.getKey(), e.getValue()[0],
                        e.getValue()[1] / 1e6, e.getValue()[1] / 1e3 / e.getValue()[0]));

        assertTrue(calls >= target);
        Stress.assertNoRecordLeft(recordsAtStart, "after the soak");
        assertEquals(RESIDENTS, api.n_getAll().length, "the rounds left components behind");
        // A leak of even 16 bytes a call would add more than this over the
        // nine tenths after warm-up; the JVM's own late allocations (JIT
        // arenas, class data) stay well below it.
        long tolerance = Long.getLong("ledra.soak.heapTolerance", 16L << 20);
        long growth = heapAtEnd - heapAfterWarmUp;
        System.out.printf("native heap growth after warm-up: %,d bytes (%.2f bytes a call), tolerance %,d%n",
                growth, (double) growth / (calls - warmUp), tolerance);
        assertTrue(growth < tolerance, "native heap grew by " + growth + " bytes after warm-up");
    }

    /** About thirty calls that build up, read and take down one small tree. */
    private void round(int n, List<RegistryComponent> residents) {
        SoftwareProduct p = described(new SoftwareProduct("uniq.soak.p"), "soak.p");
        p.setVersion("1." + (n % 7));
        p.addBackwardCompatableVersion(vec("0.9"));
        p.setAppData(pairs("round", Integer.toString(n)));
        SoftwareFeature c1 = described(new SoftwareFeature("uniq.soak.c1"), "soak.c1");
        SoftwareElement c2 = described(new SoftwareElement("uniq.soak.c2"), "soak.c2");

        assertEquals(OK, call("register", () -> api.n_register(p)));
        assertEquals(OK, call("register", () -> api.n_register(c1)));
        assertEquals(OK, call("register", () -> api.n_register(c2)));
        assertTrue(p.getInstanceNumber() > 0);

        assertEquals(OK, call("addChildComponent", () -> api.n_addChildComponent(p, c1)));
        assertEquals(OK, call("addChildComponent", () -> api.n_addChildComponent(p, c2)));
        assertEquals(ERR_EXISTS, call("addChildComponent", () -> api.n_addChildComponent(p, c2)));
        assertEquals(OK, call("addDependentComponent", () -> api.n_addDependentComponent(p, c1)));
        assertEquals(OK, call("addRequiredComponent", () -> api.n_addRequiredComponent(p, c2)));

        RegistryComponent found = call("get", () -> api.n_get(new RegistryQuery("soak.p", p.getInstanceNumber(), null, null, null)));
        assertNotNull(found);
        assertEquals(p.getInstanceNumber(), found.getInstanceNumber());
        assertEquals(2, found.getChildren().size());
        assertEquals(RESIDENTS + 3, call("getAll", api::n_getAll).length);
        assertEquals(2, call("getChildComponents", () -> api.n_getChildComponents(p)).length);
        assertEquals(1, call("getDependentComponents", () -> api.n_getDependentComponents(p)).length);
        assertEquals(1, call("getRequiredComponents", () -> api.n_getRequiredComponents(p)).length);
        assertEquals("soak.p", call("getParent", () -> api.n_getParent(c1)).getID());

        String value = "v" + n;
        assertEquals(OK, call("setData", () -> api.n_setData(p, "k", value)));
        assertEquals(value, call("getData", () -> api.n_getData(p, "k")));
        assertEquals(2, call("getDataPairs", () -> api.n_getDataPairs(p)).size());
        assertEquals(OK, call("addCompatibleVersion", () -> api.n_addCompatibleVersion(p, "0.8")));
        assertEquals(2, call("getCompatibleVersions", () -> api.n_getCompatibleVersions(p)).size());
        assertEquals(OK, call("removeCompatibleVersion", () -> api.n_removeCompatibleVersion(p, "0.8")));
        assertEquals(1, call("componentsEqual", () -> api.n_componentsEqual(p, found)));

        assertEquals(OK, call("removeChildComponent", () -> api.n_removeChildComponent(p, c2)));
        assertEquals(OK, call("removeDependentComponent", () -> api.n_removeDependentComponent(p, c1)));
        assertEquals(OK, call("removeRequiredComponent", () -> api.n_removeRequiredComponent(p, c2)));
        run("setParent", () -> api.n_setParent(c2, p));
        assertEquals("soak.p", call("getParent", () -> api.n_getParent(c2)).getID());
        assertEquals("soak.tmp", call("createComponent", () -> api.n_createComponent("soak.tmp")).getID());

        RegistryComponent resident = residents.get(n % RESIDENTS);
        assertEquals(OK, call("setData", () -> api.n_setData(resident, "last", value)));

        assertEquals(OK, call("unregister", () -> api.n_unregister(c1)));
        assertEquals(OK, call("unregister", () -> api.n_unregister(c2)));
        assertEquals(OK, call("unregister", () -> api.n_unregister(p)));
        assertNull(call("get", () -> api.n_get(new RegistryQuery("soak.p"))));
    }
}
