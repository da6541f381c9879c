package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.ref;
import static com.tarsk.mirel.ledra.junit.Fixtures.refs;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import org.junit.jupiter.api.Test;

/**
 * Vectors and arrays far larger than the JVM's default local reference
 * capacity: a conversion that holds a reference per element without
 * releasing it shows as a checked-JNI warning, which fails the suite.
 */
class LargeInputTest extends RegistryTestBase {
    private static final int MANY = 600;

    @Test
    void aComponentWithLargeVectorsIsCapturedAndWrittenBackWhole() {
        List<RegistryInstance> children = new ArrayList<>();
        for (int i = 0; i < 200; i++) {
            children.add(ref(registered(api, feature("org.example.part" + i))));
        }
        SoftwareProduct c = product("org.example.big");
        Vector<String> versions = IntStream.range(0, MANY).mapToObj(i -> "0." + i)
                .collect(Collectors.toCollection(Vector::new));
        Vector<KeyValuePair> data = IntStream.range(0, MANY).mapToObj(i -> new KeyValuePair("key" + i, "value" + i))
                .collect(Collectors.toCollection(Vector::new));
        c.addBackwardCompatableVersion(versions);
        c.setAppData(data);
        c.setChildren(new Vector<>(children));

        assertEquals(OK, api.n_register(c));

        assertEquals(versions, c.getBackwardCompatableVersions());
        assertEquals(data, c.getAppData());
        assertEquals(children, c.getChildren());
        RegistryComponent stored = api.n_get(new RegistryQuery("org.example.big"));
        assertEquals(versions, stored.getBackwardCompatableVersions());
        assertEquals(data, stored.getAppData());
        assertEquals(children, stored.getChildren());
        assertEquals(versions, api.n_getCompatibleVersions(c));
        assertEquals(data, api.n_getDataPairs(c));
        assertEquals(children, refs(api.n_getChildComponents(c)));
        assertEquals("value599", api.n_getData(c, "key599"));
    }

    @Test
    void aLargeRegistryIsListedWhole() {
        List<RegistryInstance> expected = new ArrayList<>();
        for (int i = 0; i < MANY; i++) {
            expected.add(ref(registered(api, i % 2 == 0 ? product("org.example.p" + i) : feature("org.example.f" + i))));
        }

        RegistryComponent[] all = api.n_getAll();

        assertEquals(expected, refs(all));
        for (int i = 0; i < all.length; i++) {
            assertEquals(i % 2 == 0 ? RegistryComponent.PRODUCT : RegistryComponent.FEATURE, all[i].getComponentType());
        }
    }
}
