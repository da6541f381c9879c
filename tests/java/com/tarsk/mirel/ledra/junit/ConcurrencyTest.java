package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.ref;
import static com.tarsk.mirel.ledra.junit.Fixtures.refs;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Several threads working at once under one root, each on components of its
 * own: none may see or disturb another's.
 */
class ConcurrencyTest extends RegistryTestBase {
    private static final int ROUNDS = 100;

    @ParameterizedTest(name = "{0} threads")
    @ValueSource(ints = {2, 8})
    @Timeout(value = 90, unit = TimeUnit.SECONDS)
    void threadsOnTheirOwnComponentsSeeNothingOfEachOther(int threads) throws Exception {
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<?>> work = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                int worker = t;
                work.add(pool.submit(() -> {
                    start.await();
                    new Worker(worker).run();
                    return null;
                }));
            }
            for (Future<?> f : work) {
                try {
                    f.get(80, TimeUnit.SECONDS);
                } catch (ExecutionException e) {
                    if (e.getCause() instanceof Error) {
                        throw (Error) e.getCause();
                    }
                    throw e;
                }
            }
        } finally {
            pool.shutdownNow();
        }

        // Afterwards, from one thread: each worker's share is exactly what it left.
        RegistryComponent[] all = api.n_getAll();
        assertEquals(threads * (1 + ROUNDS / 2), all.length, "components in the registry");
        for (int t = 0; t < threads; t++) {
            new Worker(t).assertFinalState(all);
        }
    }

    @org.junit.jupiter.api.Test
    @Timeout(value = 90, unit = TimeUnit.SECONDS)
    void concurrentRegistrationsOfOneIdGetDistinctInstanceNumbers() throws Exception {
        int threads = 8;
        int each = 25;
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Integer> numbers = new ArrayList<>();
        try {
            List<Future<List<Integer>>> work = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                work.add(pool.submit(() -> {
                    LedraAPI own = new LedraAPI();
                    start.await();
                    List<Integer> mine = new ArrayList<>();
                    for (int i = 0; i < each; i++) {
                        SoftwareFeature f = Fixtures.feature("org.example.shared");
                        assertEquals(OK, own.n_register(f));
                        mine.add(f.getInstanceNumber());
                    }
                    return mine;
                }));
            }
            for (Future<List<Integer>> f : work) {
                numbers.addAll(f.get(80, TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }

        assertEquals(IntStream.rangeClosed(1, threads * each).boxed().collect(Collectors.toList()),
                numbers.stream().sorted().collect(Collectors.toList()), "instance numbers handed out");
        assertEquals(threads * each, api.n_getAll().length);
    }

    /** One thread's share: a product and ROUNDS features below it, half of them unregistered at the end. */
    private static final class Worker {
        private final LedraAPI api = new LedraAPI();
        private final String prefix;

        Worker(int t) {
            prefix = "org.example.t" + t;
        }

        void run() {
            SoftwareProduct parent = Fixtures.registered(api, Fixtures.product(prefix + ".suite"));
            assertEquals(1, parent.getInstanceNumber());
            List<SoftwareFeature> features = new ArrayList<>();
            for (int i = 0; i < ROUNDS; i++) {
                SoftwareFeature f = Fixtures.feature(prefix + ".part");
                f.setAppData(Components.vec(new KeyValuePair("owner", prefix)));
                assertEquals(OK, api.n_register(f));
                assertEquals(i + 1, f.getInstanceNumber(), "instance numbers of " + prefix);
                assertEquals(OK, api.n_addChildComponent(parent, f));
                assertEquals(OK, api.n_addCompatibleVersion(f, "v" + i));
                assertEquals(OK, api.n_setData(f, "round", Integer.toString(i)));
                assertEquals(prefix, api.n_getData(f, "owner"));
                assertEquals(Integer.toString(i), api.n_getData(f, "round"));
                assertEquals(List.of("v" + i), api.n_getCompatibleVersions(f));
                RegistryComponent found = api.n_get(new RegistryQuery(prefix + ".part", i + 1, null, null, null));
                assertNotNull(found, "lost " + prefix + ".part#" + (i + 1));
                assertEquals(ref(f), ref(found));
                assertEquals(ref(parent), found.getParent());
                features.add(f);
                if (i % 10 == 9) {
                    assertEquals(i + 2, own(api.n_getAll()).size(), "own components of " + prefix);
                }
            }
            assertEquals(features.stream().map(RegistryInstance::of).collect(Collectors.toList()),
                    refs(api.n_getChildComponents(parent)));
            assertEquals(parent.getChildren(), refs(api.n_getChildComponents(parent)));
            for (int i = 1; i < ROUNDS; i += 2) {
                assertEquals(OK, api.n_removeChildComponent(parent, features.get(i)));
                assertEquals(OK, api.n_unregister(features.get(i)));
            }
        }

        void assertFinalState(RegistryComponent[] all) {
            List<RegistryComponent> mine = own(all);
            assertEquals(1 + ROUNDS / 2, mine.size(), "components of " + prefix);
            RegistryComponent parent = api.n_get(new RegistryQuery(prefix + ".suite"));
            List<RegistryInstance> expected = IntStream.range(0, ROUNDS).filter(i -> i % 2 == 0)
                    .mapToObj(i -> new RegistryInstance(prefix + ".part", i + 1, "1.0"))
                    .collect(Collectors.toList());
            assertEquals(expected, refs(api.n_getChildComponents(parent)), "children of " + prefix);
            assertEquals(expected, parent.getChildren());
            for (RegistryInstance r : expected) {
                RegistryComponent f = api.n_get(new RegistryQuery(r.getID(), r.getInstance(), null, null, null));
                assertNotNull(f, "lost " + r);
                int round = r.getInstance() - 1;
                assertEquals(Arrays.asList(new KeyValuePair("owner", prefix),
                        new KeyValuePair("round", Integer.toString(round))), f.getAppData(), "data of " + r);
                assertEquals(List.of("v" + round), api.n_getCompatibleVersions(f), "versions of " + r);
                assertEquals(ref(parent), f.getParent());
            }
        }

        private List<RegistryComponent> own(RegistryComponent[] all) {
            assertNotNull(all);
            return Arrays.stream(all).filter(c -> c.getID().startsWith(prefix + "."))
                    .collect(Collectors.toList());
        }
    }
}
