package com.tarsk.mirel.ledra.stress;

import static com.tarsk.mirel.ledra.stress.Stress.pairs;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_INVALID;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_NOT_FOUND;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static com.tarsk.mirel.ledra.testsupport.Components.plain;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import java.util.function.BiConsumer;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.io.TempDir;

/**
 * The sweep of bad and extreme input, as one table. Every case runs on a
 * fresh registry holding a small fixture and must end in its documented
 * result or a clear managed exception; never a crash, never a component
 * record left unreleased, and where the call failed, the registry exactly
 * as it was. Null components, and wrong-class elements at the head of a
 * Vector, are the JUnit suites' own; here come the nulls in every other
 * position, huge strings and Vectors, odd UTF-16, extreme type codes and
 * Vectors that misbehave.
 */
class StressBadInputTest {
    private static final int HUGE = 100_000;
    private static final String MIB16 = "x".repeat(16 << 20);

    @TempDir
    static Path roots;

    private final LedraAPI api = new LedraAPI();

    /** A registered product with a child, versions and one data pair. */
    static final class Fixture {
        final LedraAPI api;
        final SoftwareProduct held;
        final SoftwareFeature child;

        Fixture(LedraAPI api) {
            this.api = api;
            held = described(new SoftwareProduct("uniq.bad.held"), "bad.held");
            held.addBackwardCompatableVersion(vec("w1", "w2"));
            held.setAppData(pairs("k", "v"));
            assertEquals(OK, api.n_register(held));
            child = described(new SoftwareFeature("uniq.bad.child"), "bad.child");
            assertEquals(OK, api.n_register(child));
            assertEquals(OK, api.n_addChildComponent(held, child));
        }
    }

    /** What a case must end in, given its result or exception and the registry before it. */
    interface Outcome {
        void check(Fixture f, Object result, Throwable thrown, String before);
    }

    /** The call fails with exactly this exception and changes nothing. */
    static Outcome raises(Class<? extends Throwable> type) {
        return (f, result, thrown, before) -> {
            assertNotNull(thrown, "no exception; the call returned " + result);
            assertSame(type, thrown.getClass(), "wrong exception: " + thrown);
            if (thrown instanceof NoSuchFieldException) assertEquals("", thrown.getMessage());
            assertEquals(before, Stress.dump(f.api), "the failed call changed the registry");
        };
    }

    /** The call returns this value and changes nothing. */
    static Outcome refused(Object expected) {
        return (f, result, thrown, before) -> {
            if (thrown != null) fail("unexpected exception", thrown);
            assertEquals(expected, result);
            assertEquals(before, Stress.dump(f.api), "the refused call changed the registry");
        };
    }

    /** The call works; `check` looks at what it did. */
    static Outcome works(BiConsumer<Fixture, Object> check) {
        return (f, result, thrown, before) -> {
            if (thrown != null) fail("unexpected exception", thrown);
            check.accept(f, result);
        };
    }

    static final class Case {
        final String name;
        final Function<Fixture, Object> call;
        final Outcome outcome;

        Case(String name, Function<Fixture, Object> call, Outcome outcome) {
            this.name = name;
            this.call = call;
            this.outcome = outcome;
        }
    }

    static Case of(String name, Function<Fixture, Object> call, Outcome outcome) {
        return new Case(name, call, outcome);
    }

    /** A component to register, made by `shape` from a plain one. */
    static Function<Fixture, Object> register(Consumer<RegistryComponent> shape) {
        return f -> {
            RegistryComponent c = plain("bad.new");
            shape.accept(c);
            return f.api.n_register(c);
        };
    }

    /** A Vector whose elementAt fails part-way through. */
    static final class ThrowingVector<T> extends Vector<T> {
        private static final long serialVersionUID = 1L;

        ThrowingVector(List<T> items) {
            super(items);
        }

        @Override
        public synchronized T elementAt(int index) {
            if (index == size() - 1) throw new IllegalStateException("element " + index + " cannot be read");
            return super.elementAt(index);
        }
    }

    /** A Vector whose size() reports a fixed count, more or fewer than it holds. */
    static final class MisstatedVector<T> extends Vector<T> {
        private static final long serialVersionUID = 1L;
        private final int reported;

        MisstatedVector(List<T> items, int reported) {
            super(items);
            this.reported = reported;
        }

        @Override
        public synchronized int size() {
            return reported;
        }
    }

    static List<RegistryInstance> refs(int n) {
        List<RegistryInstance> list = new ArrayList<>(n);
        for (int i = 0; i < n; i++) list.add(new RegistryInstance("bad.absent" + i, 1, "1.0"));
        return list;
    }

    static List<String> strings(int n) {
        List<String> list = new ArrayList<>(n);
        for (int i = 0; i < n; i++) list.add("v" + i);
        return list;
    }

    /** HUGE good elements, then one of the wrong class. */
    @SuppressWarnings({"unchecked", "rawtypes"})
    static Vector badAtTheEnd(List<?> good, Object bad) {
        Vector v = new Vector(good);
        v.add(bad);
        return v;
    }

    static Vector<KeyValuePair> manyPairs(int n) {
        Vector<KeyValuePair> v = new Vector<>(n);
        for (int i = 0; i < n; i++) v.add(new KeyValuePair("k" + i, "value " + i));
        return v;
    }

    static RegistryComponent found(Fixture f, String id) {
        RegistryComponent c = f.api.n_get(new RegistryQuery(id));
        assertNotNull(c, id + " is not registered");
        return c;
    }

    /** Strings that only a correct modified UTF-8 copy keeps: NUL, pairs, lone surrogates. */
    static final String[] ODD_STRINGS = {
        "\u0000", "a\u0000b", "\uD83D\uDE00", "\uD800", "\uDFFF", "x\uDBFF", "\uDC00\uD800y", "\uD800\uD800\uDC00",
    };

    @SuppressWarnings({"unchecked", "rawtypes"})
    static List<Case> cases() {
        List<Case> t = new ArrayList<>();

        // Nulls in the string positions and in every field of a component.
        t.add(of("n_addCompatibleVersion(c, null)", f -> f.api.n_addCompatibleVersion(f.held, null), refused(ERR_INVALID)));
        t.add(of("n_removeCompatibleVersion(c, null)", f -> f.api.n_removeCompatibleVersion(f.held, null), refused(ERR_INVALID)));
        t.add(of("n_setData(c, null, v)", f -> f.api.n_setData(f.held, null, "v"), refused(ERR_INVALID)));
        t.add(of("n_setData(c, null, null)", f -> f.api.n_setData(f.held, null, null), refused(ERR_INVALID)));
        t.add(of("n_setData(c, absent, null)", f -> f.api.n_setData(f.held, "absent", null), refused(ERR_NOT_FOUND)));
        t.add(of("n_setData(c, k, null) removes k", f -> f.api.n_setData(f.held, "k", null), works((f, r) -> {
            assertEquals(OK, r);
            assertNull(f.api.n_getData(f.held, "k"));
            assertTrue(f.api.n_getDataPairs(f.held).isEmpty());
        })));
        t.add(of("n_getData(c, null)", f -> f.api.n_getData(f.held, null), refused(null)));
        t.add(of("n_createComponent(null)", f -> f.api.n_createComponent(null), works((f, r) -> {
            assertNotNull(r);
            assertNull(((RegistryComponent) r).getID());
            assertEquals(2, f.api.n_getAll().length, "creating is not registering");
        })));
        t.add(of("n_register with a null id", register(c -> c.setID(null)), refused(ERR_INVALID)));
        t.add(of("n_register with every field null", f -> {
            RegistryComponent c = new RegistryComponent(null);
            c.setID("bad.bare");
            c.setChildren(null);
            c.setRequiredComponents(null);
            c.setDependentComponents(null);
            c.addBackwardCompatableVersion(null);
            c.setAppData(null);
            return f.api.n_register(c);
        }, works((f, r) -> {
            assertEquals(OK, r);
            RegistryComponent c = found(f, "bad.bare");
            assertNull(c.getVendor());
            assertNull(c.getUniqueName());
            assertNull(c.getDisplayName());
        })));
        t.add(of("n_register with null in every Vector", register(c -> {
            c.setChildren(vec(null, new RegistryInstance("bad.held", 1, "1.0"), null));
            c.setRequiredComponents(vec((RegistryInstance) null));
            c.setDependentComponents(vec((RegistryInstance) null));
            c.addBackwardCompatableVersion(vec(null, "2.0", null));
            c.setAppData(vec(null, new KeyValuePair("a", "1"), null));
        }), works((f, r) -> {
            assertEquals(OK, r);
            RegistryComponent c = found(f, "bad.new");
            assertEquals(List.of("bad.held#1"), Stress.keys(c.getChildren()), "null elements are skipped");
            assertEquals(List.of("2.0"), f.api.n_getCompatibleVersions(c));
            assertEquals(List.of(new KeyValuePair("a", "1")), f.api.n_getDataPairs(c));
        })));
        t.add(of("n_register with nulls in a reference and a pair", register(c -> {
            c.setParent(new RegistryInstance(null, 0, null));
            c.setAppData(vec(new KeyValuePair(null, null)));
        }), works((f, r) -> assertTrue((Integer) r == OK || (Integer) r == ERR_INVALID, "status " + r))));
        t.add(of("n_get with every criterion null", f -> f.api.n_get(new RegistryQuery(null, 0, null, null, null)),
                works((f, r) -> assertEquals("bad.held", ((RegistryComponent) r).getID(), "null matches anything"))));

        // Huge Vectors: captured and published with bounded local references
        // (how their cost grows with their size is measured in bench/).
        t.add(of(HUGE + " compatible versions", register(c -> c.addBackwardCompatableVersion(new Vector<>(strings(HUGE)))),
                works((f, r) -> {
                    assertEquals(OK, r);
                    Vector<String> back = f.api.n_getCompatibleVersions(found(f, "bad.new"));
                    assertEquals(HUGE, back.size());
                    assertEquals("v" + (HUGE - 1), back.lastElement());
                })));
        t.add(of(HUGE + " data pairs", register(c -> c.setAppData(manyPairs(HUGE))), works((f, r) -> {
            assertEquals(OK, r);
            Vector<KeyValuePair> back = f.api.n_getDataPairs(found(f, "bad.new"));
            assertEquals(HUGE, back.size());
            assertEquals("value 77777", f.api.n_getData(found(f, "bad.new"), "k77777"));
        })));
        t.add(of(HUGE + " children that are not registered", f -> {
            RegistryComponent c = plain("bad.new");
            c.setChildren(new Vector<>(refs(HUGE)));
            int status = f.api.n_register(c);
            assertTrue(c.getChildren().isEmpty(), "unregistered children are dropped, and the write-back shows it");
            return status;
        }, works((f, r) -> assertEquals(OK, r))));
        t.add(of(HUGE + " null requirements", register(c -> c.setRequiredComponents(new Vector<>(new ArrayList<>(
                java.util.Collections.nCopies(HUGE, (RegistryInstance) null))))), works((f, r) -> assertEquals(OK, r))));

        // A bad element after HUGE good ones: everything captured before it is released.
        t.add(of("a number after " + HUGE + " versions",
                register(c -> c.addBackwardCompatableVersion(badAtTheEnd(strings(HUGE), 7))), raises(ClassCastException.class)));
        t.add(of("a String after " + HUGE + " children",
                register(c -> c.setChildren(badAtTheEnd(refs(HUGE), "bad.child"))), raises(NoSuchFieldException.class)));
        t.add(of("a pair after " + HUGE + " requirements",
                register(c -> c.setRequiredComponents(badAtTheEnd(refs(HUGE), new KeyValuePair("id", "x")))),
                raises(NoSuchFieldException.class)));
        t.add(of("a String after " + HUGE + " dependents",
                register(c -> c.setDependentComponents(badAtTheEnd(refs(HUGE), "x"))), raises(NoSuchFieldException.class)));
        t.add(of("a reference after " + HUGE + " data pairs",
                register(c -> c.setAppData(badAtTheEnd(manyPairs(HUGE), new RegistryInstance("k", 1, "v")))),
                raises(NoSuchFieldException.class)));
        t.add(of("a bad child of the second argument",
                f -> {
                    RegistryComponent other = plain("bad.other");
                    other.setChildren(badAtTheEnd(refs(3), "x"));
                    return f.api.n_addChildComponent(f.held, other);
                }, raises(NoSuchFieldException.class)));

        // Vectors that misbehave: their own exception reaches the caller.
        t.add(of("a Vector whose elementAt throws",
                register(c -> c.setChildren(new ThrowingVector<>(refs(10)))), raises(IllegalStateException.class)));
        t.add(of("a Vector that overstates its size",
                register(c -> c.setAppData(new MisstatedVector<>(manyPairs(10), 11))),
                raises(ArrayIndexOutOfBoundsException.class)));
        // One that reports no elements (a negative count included) is taken
        // at its word: the component is registered without them.
        t.add(of("Vectors that report a negative size",
                register(c -> {
                    c.setChildren(new MisstatedVector<>(refs(3), -1));
                    c.setAppData(new MisstatedVector<>(manyPairs(3), -5));
                    c.addBackwardCompatableVersion(new MisstatedVector<>(strings(3), Integer.MIN_VALUE));
                }),
                works((f, r) -> {
                    assertEquals(OK, r);
                    RegistryComponent c = found(f, "bad.new");
                    assertEquals(List.of(), c.getChildren());
                    assertEquals(List.of(), c.getAppData());
                    assertEquals(List.of(), c.getBackwardCompatableVersions());
                })));
        t.add(of("a versions Vector whose elementAt throws",
                register(c -> c.addBackwardCompatableVersion(new ThrowingVector<>(strings(10)))),
                raises(IllegalStateException.class)));

        // 16 MiB strings in each direction.
        t.add(of("a 16 MiB vendor", register(c -> c.setVendor(MIB16)),
                works((f, r) -> {
                    assertEquals(OK, r);
                    assertEquals(MIB16, found(f, "bad.new").getVendor());
                })));
        t.add(of("a 16 MiB data value", f -> f.api.n_setData(f.held, "big", MIB16), works((f, r) -> {
            assertEquals(OK, r);
            assertEquals(MIB16, f.api.n_getData(f.held, "big"));
        })));
        t.add(of("a 16 MiB id in a query", f -> f.api.n_get(new RegistryQuery(MIB16)), refused(null)));
        String pairs16 = "\uD83D\uDE00".repeat(8 << 20);
        t.add(of("16 MiB of surrogate pairs as a version", f -> f.api.n_addCompatibleVersion(f.held, pairs16),
                works((f, r) -> {
                    assertEquals(OK, r);
                    assertTrue(f.api.n_getCompatibleVersions(f.held).contains(pairs16));
                })));

        // Odd UTF-16 in keys, values, versions, ids and query criteria.
        for (String s : ODD_STRINGS) {
            String shown = s.chars().mapToObj(ch -> String.format("U+%04X", ch)).reduce((a, b) -> a + " " + b).orElse("");
            t.add(of("data key and value " + shown, f -> f.api.n_setData(f.held, s, s), works((f, r) -> {
                assertEquals(OK, r);
                assertEquals(s, f.api.n_getData(f.held, s));
                assertNull(f.api.n_getData(f.held, s + "?"));
            })));
            t.add(of("compatible version " + shown, f -> f.api.n_addCompatibleVersion(f.held, s), works((f, r) -> {
                assertEquals(OK, r);
                assertEquals(List.of("w1", "w2", s), f.api.n_getCompatibleVersions(f.held));
            })));
            t.add(of("id and query " + shown, register(c -> c.setID(s)), works((f, r) -> {
                assertEquals(OK, r);
                RegistryComponent c = found(f, s);
                assertEquals(s, c.getID());
                assertNull(f.api.n_get(new RegistryQuery(s + s)));
            })));
        }

        // Type codes at the ends of the int range select the plain class, in
        // every publication path, and come back unchanged.
        for (int code : new int[] {Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            t.add(of("type code " + code, f -> {
                RegistryComponent c = plain("bad.typed");
                c.setComponentType(code);
                assertEquals(OK, f.api.n_register(c));
                return f.api.n_addChildComponent(f.held, c);
            }, works((f, r) -> {
                assertEquals(OK, r);
                List<RegistryComponent> seen = new ArrayList<>();
                seen.add(found(f, "bad.typed"));
                seen.add(f.api.n_getChildComponents(f.held)[1]);
                for (RegistryComponent c : f.api.n_getAll()) if (c.getID().equals("bad.typed")) seen.add(c);
                assertEquals(3, seen.size());
                for (RegistryComponent c : seen) {
                    assertEquals(RegistryComponent.class, c.getClass());
                    assertEquals(code, c.getComponentType());
                }
            })));
        }
        return t;
    }

    @TestFactory
    Stream<DynamicTest> everyCaseEndsAsDocumented() {
        return cases().stream().map(c -> DynamicTest.dynamicTest(c.name, () -> run(c)));
    }

    private void run(Case c) throws IOException {
        api.n_setAlternateRoot(Files.createTempDirectory(roots, "root").toString());
        Fixture f = new Fixture(api);
        String before = Stress.dump(api);
        long records = NativeProbe.liveRecords();

        Object result = null;
        Throwable thrown = null;
        try {
            result = c.call.apply(f);
        } catch (Exception e) {
            thrown = e;
        }

        Stress.assertNoRecordLeft(records, c.name);
        c.outcome.check(f, result, thrown, before);
        Stress.assertNoRecordLeft(records, c.name + ", after the checks");
        // Nothing was left pending: the thread goes on calling normally.
        assertEquals(OK, api.n_setData(f.held, "after", "yes"));
        assertEquals("yes", api.n_getData(f.held, "after"));
        assertFalse(api.n_getChildComponents(f.held).length == 0);
    }
}
