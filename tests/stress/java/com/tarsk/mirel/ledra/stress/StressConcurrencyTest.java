package com.tarsk.mirel.ledra.stress;

import static com.tarsk.mirel.ledra.stress.Stress.handle;
import static com.tarsk.mirel.ledra.stress.Stress.key;
import static com.tarsk.mirel.ledra.stress.Stress.keys;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_EXISTS;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_NOT_FOUND;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Eight threads for several seconds, each registering, linking, changing
 * and unregistering components of its own and linking them to, and writing
 * data on, components that all threads share. Each thread keeps a model of
 * everything only it decides: which of its components exist, their parents,
 * their links to the shared ones, its data keys on the shared ones. At the
 * end the registry must agree with every model, every link must be seen
 * from both ends, and no component record may be left unreleased.
 */
class StressConcurrencyTest {
    private static final int THREADS = 8;
    private static final int SHARED = 6;

    @TempDir
    Path root;

    private final LedraAPI api = new LedraAPI();
    private final List<RegistryComponent> shared = new ArrayList<>();

    @Test
    void eightThreadsOnOwnAndSharedComponentsLoseNothing() throws Exception {
        api.n_setAlternateRoot(root.toString());
        for (int i = 0; i < SHARED; i++) {
            RegistryComponent s = described(new SoftwareProduct("uniq.shared" + i), "shared" + i);
            assertEquals(OK, api.n_register(s));
            shared.add(s);
        }
        long recordsAtStart = NativeProbe.liveRecords();
        long deadline = System.nanoTime() + Long.getLong("ledra.concurrency.seconds", 5L) * 1_000_000_000L;

        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        List<Worker> workers = new ArrayList<>();
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            Worker w = new Worker(t, deadline);
            workers.add(w);
            done.add(pool.submit(() -> {
                w.run();
                return null;
            }));
        }
        for (Future<?> f : done) f.get();
        pool.shutdown();

        long operations = workers.stream().mapToLong(w -> w.operations).sum();
        System.out.printf("concurrency: %d threads, %,d operations%n", THREADS, operations);

        RegistryComponent[] all = api.n_getAll();
        assertNotNull(all);
        Map<String, RegistryComponent> byKey = new HashMap<>();
        for (RegistryComponent c : all) assertEquals(null, byKey.put(key(c), c), "listed twice: " + key(c));

        int expected = SHARED;
        for (Worker w : workers) {
            w.assertRegistryAgrees(byKey);
            expected += w.own.size();
        }
        assertEquals(expected, all.length, "components appeared or went missing");
        assertLinksAgreeFromBothEnds(byKey);
        Stress.assertNoRecordLeft(recordsAtStart, "after the threads");
    }

    /** parent/children and required/dependent must each be one relation seen from both ends. */
    private static void assertLinksAgreeFromBothEnds(Map<String, RegistryComponent> byKey) {
        for (RegistryComponent a : byKey.values()) {
            for (RegistryInstance child : a.getChildren()) {
                RegistryComponent c = byKey.get(key(child));
                assertNotNull(c, key(a) + " lists an unregistered child " + key(child));
                assertNotNull(c.getParent(), key(c) + " is a child of " + key(a) + " but has no parent");
                assertEquals(key(a), key(c.getParent()));
            }
            if (a.getParent() != null) {
                RegistryComponent p = byKey.get(key(a.getParent()));
                assertNotNull(p, key(a) + " has an unregistered parent");
                assertTrue(keys(p.getChildren()).contains(key(a)), key(p) + " does not list its child " + key(a));
            }
            for (RegistryInstance r : a.getRequiredComponents()) {
                RegistryComponent b = byKey.get(key(r));
                assertNotNull(b, key(a) + " requires an unregistered " + key(r));
                assertTrue(keys(b.getDependentComponents()).contains(key(a)),
                        key(a) + " requires " + key(b) + " but is not among its dependents");
            }
            for (RegistryInstance d : a.getDependentComponents()) {
                RegistryComponent b = byKey.get(key(d));
                assertNotNull(b, key(a) + " has an unregistered dependent " + key(d));
                assertTrue(keys(b.getRequiredComponents()).contains(key(a)),
                        key(b) + " depends on " + key(a) + " but does not require it");
            }
        }
    }

    /** One thread's share of the work and its model of what it decided. */
    private final class Worker {
        final int index;
        final long deadline;
        final Random random;
        long operations;
        int serial;
        /** Its registered components by key, as managed handles of its own. */
        final Map<String, RegistryComponent> own = new HashMap<>();
        /** child key -> parent key, among its own components. */
        final Map<String, String> parentOf = new HashMap<>();
        /** own key -> the shared components it requires. */
        final Map<String, Set<String>> requiresShared = new HashMap<>();
        /** Its data on each shared component: key -> value. */
        final List<Map<String, String>> dataOnShared = new ArrayList<>();
        /** Its own managed handles on the shared components. */
        final List<RegistryComponent> sharedHandles = new ArrayList<>();

        Worker(int index, long deadline) {
            this.index = index;
            this.deadline = deadline;
            this.random = new Random(1000 + index);
            for (RegistryComponent s : shared) {
                sharedHandles.add(handle(s.getID(), s.getInstanceNumber()));
                dataOnShared.add(new HashMap<>());
            }
        }

        void run() {
            while (System.nanoTime() < deadline) {
                for (int i = 0; i < 100; i++) step();
            }
        }

        private RegistryComponent anyOwn() {
            if (own.isEmpty()) return null;
            List<RegistryComponent> list = new ArrayList<>(own.values());
            return list.get(random.nextInt(list.size()));
        }

        private void step() {
            operations++;
            int choice = random.nextInt(10);
            RegistryComponent a = anyOwn();
            if (a == null || (choice == 0 && own.size() < 40)) {
                // A component of its own; instance numbers come from the registry.
                RegistryComponent c = described(new SoftwareFeature("uniq.t" + index), "t" + index + ".c" + (serial++ % 8));
                assertEquals(OK, api.n_register(c));
                assertTrue(c.getInstanceNumber() > 0);
                assertEquals(null, own.put(key(c), c), "an instance number was handed out twice");
                return;
            }
            RegistryComponent b = anyOwn();
            RegistryComponent s = sharedHandles.get(random.nextInt(SHARED));
            int si = sharedHandles.indexOf(s);
            switch (choice) {
                case 1: {
                    // Unregistering removes every link to it as well.
                    assertEquals(OK, api.n_unregister(a));
                    String k = key(a);
                    own.remove(k);
                    parentOf.remove(k);
                    parentOf.values().removeIf(k::equals);
                    requiresShared.remove(k);
                    break;
                }
                case 2:
                    if (a == b) break;
                    if (isAncestor(key(b), key(a))) break;
                    boolean already = key(a).equals(parentOf.get(key(b)));
                    assertEquals(already ? ERR_EXISTS : OK, api.n_addChildComponent(a, b));
                    parentOf.put(key(b), key(a));
                    break;
                case 3: {
                    String p = parentOf.get(key(a));
                    if (p == null && a == b) break;
                    int status = api.n_removeChildComponent(own.get(p == null ? key(b) : p), a);
                    if (p == null) {
                        assertEquals(ERR_NOT_FOUND, status, key(a) + " has no parent, yet removing it from one gave " + status);
                    } else {
                        assertEquals(OK, status);
                        parentOf.remove(key(a));
                    }
                    break;
                }
                case 4: {
                    boolean had = requiresShared.computeIfAbsent(key(a), k -> new TreeSet<>()).contains(s.getID());
                    assertEquals(had ? ERR_EXISTS : OK, api.n_addRequiredComponent(a, s));
                    requiresShared.get(key(a)).add(s.getID());
                    break;
                }
                case 5: {
                    // The same relation made from the shared end.
                    Set<String> req = requiresShared.computeIfAbsent(key(a), k -> new TreeSet<>());
                    if (req.contains(s.getID())) {
                        assertEquals(OK, api.n_removeDependentComponent(s, a));
                        req.remove(s.getID());
                    } else {
                        assertEquals(OK, api.n_addDependentComponent(s, a));
                        req.add(s.getID());
                    }
                    break;
                }
                case 6: {
                    String k = "t" + index + ".k" + random.nextInt(4);
                    String v = "v" + operations;
                    assertEquals(OK, api.n_setData(s, k, v));
                    dataOnShared.get(si).put(k, v);
                    assertEquals(v, api.n_getData(s, k));
                    break;
                }
                case 7: {
                    String k = "t" + index + ".k" + random.nextInt(4);
                    int status = api.n_setData(s, k, null);
                    assertEquals(dataOnShared.get(si).remove(k) != null ? OK : ERR_NOT_FOUND, status);
                    break;
                }
                case 8: {
                    RegistryComponent found = api.n_get(new RegistryQuery(a.getID(), a.getInstanceNumber(), null, null, null));
                    assertNotNull(found, key(a) + " was not found");
                    assertEquals(key(a), key(found));
                    RegistryComponent[] children = api.n_getChildComponents(a);
                    assertNotNull(children);
                    Set<String> expectedChildren = parentOf.entrySet().stream()
                            .filter(e -> e.getValue().equals(key(a))).map(Map.Entry::getKey).collect(Collectors.toSet());
                    Set<String> actual = new HashSet<>();
                    for (RegistryComponent c : children) actual.add(key(c));
                    assertEquals(expectedChildren, actual, "children of " + key(a));
                    break;
                }
                default: {
                    RegistryComponent[] all = api.n_getAll();
                    assertNotNull(all);
                    assertTrue(all.length >= SHARED + own.size());
                    assertNotNull(api.n_getDependentComponents(s));
                    assertEquals(OK, api.n_addCompatibleVersion(a, "v" + operations));
                    break;
                }
            }
        }

        /** Whether `candidate` is `of` or above it among this thread's parents. */
        private boolean isAncestor(String candidate, String of) {
            for (String k = of; k != null; k = parentOf.get(k)) {
                if (k.equals(candidate)) return true;
            }
            return false;
        }

        void assertRegistryAgrees(Map<String, RegistryComponent> byKey) {
            for (String k : own.keySet()) {
                RegistryComponent c = byKey.get(k);
                assertNotNull(c, "thread " + index + ": " + k + " was lost");
                String p = parentOf.get(k);
                assertEquals(p, c.getParent() == null ? null : key(c.getParent()), "parent of " + k);
                Set<String> required = new TreeSet<>();
                for (RegistryInstance r : c.getRequiredComponents()) required.add(r.getID());
                assertEquals(requiresShared.getOrDefault(k, Set.of()), required, "requirements of " + k);
            }
            for (String k : byKey.keySet()) {
                if (k.startsWith("t" + index + ".")) assertTrue(own.containsKey(k), "thread " + index + ": " + k + " should be gone");
            }
            for (int i = 0; i < SHARED; i++) {
                RegistryComponent s = sharedHandles.get(i);
                for (Map.Entry<String, String> e : dataOnShared.get(i).entrySet()) {
                    assertEquals(e.getValue(), api.n_getData(s, e.getKey()), "data " + e.getKey() + " on " + key(s));
                }
                for (int j = 0; j < 4; j++) {
                    String k = "t" + index + ".k" + j;
                    if (!dataOnShared.get(i).containsKey(k)) assertEquals(null, api.n_getData(s, k), "removed data " + k);
                }
            }
        }
    }
}
