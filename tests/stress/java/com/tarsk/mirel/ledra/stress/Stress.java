package com.tarsk.mirel.ledra.stress;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Vector;
import java.util.stream.Collectors;

/** Small tools the stress checks share. */
final class Stress {
    private Stress() {}

    /** A managed handle on a registered component: its identity only. */
    static RegistryComponent handle(String id, int instance) {
        RegistryComponent c = new RegistryComponent(null);
        c.setID(id);
        c.setInstanceNumber(instance);
        return c;
    }

    static Vector<KeyValuePair> pairs(String... keysAndValues) {
        Vector<KeyValuePair> v = new Vector<>();
        for (int i = 0; i < keysAndValues.length; i += 2) v.add(new KeyValuePair(keysAndValues[i], keysAndValues[i + 1]));
        return v;
    }

    /** Identity of a reference or a component, as the registry identifies it. */
    static String key(RegistryInstance r) {
        return r.getID() + "#" + r.getInstance();
    }

    static String key(RegistryComponent c) {
        return c.getID() + "#" + c.getInstanceNumber();
    }

    static List<String> keys(List<RegistryInstance> refs) {
        return refs.stream().map(Stress::key).collect(Collectors.toList());
    }

    /** Everything the registry holds, in its order, one component a line. */
    static String dump(LedraAPI api) {
        RegistryComponent[] all = Objects.requireNonNull(api.n_getAll(), "the registry gave no component array");
        return Arrays.stream(all).map(c -> c.getClass().getSimpleName() + " " + c + " data=" + api.n_getDataPairs(c)
                + " versions=" + api.n_getCompatibleVersions(c)).collect(Collectors.joining("\n"));
    }

    /** The registry's count of records handed out must be back where it was. */
    static void assertNoRecordLeft(long before, String what) {
        assertEquals(before, NativeProbe.liveRecords(), what + ": component records were handed out and never released");
    }
}
