package com.tarsk.mirel.ledra.bench;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import java.util.Vector;

/** Builds, from managed code, what the benchmark then measures. */
public final class BenchSetup {
    private BenchSetup() {}

    static <C extends RegistryComponent> C describe(C c, String id) {
        c.setID(id);
        c.setVersion("1.0");
        c.setVendor("Example Vendor");
        c.setDisplayName("Component " + id);
        c.setLocation("/opt/example/" + id);
        c.setUninstaller("/opt/example/" + id + "/uninstall");
        return c;
    }

    /**
     * A registered product with `children` registered children, `versions`
     * compatible versions and `pairs` data pairs.
     */
    public static RegistryComponent product(LedraAPI api, String id, int children, int versions, int pairs) {
        Vector<RegistryInstance> refs = new Vector<>();
        for (int i = 0; i < children; i++) {
            SoftwareFeature child = describe(new SoftwareFeature("uniq." + id + ".child" + i), id + ".child" + i);
            check(api.n_register(child));
            refs.add(child.toInstance());
        }
        SoftwareProduct p = describe(new SoftwareProduct("uniq." + id), id);
        p.setChildren(refs);
        Vector<String> v = new Vector<>();
        for (int i = 0; i < versions; i++) v.add("0." + i);
        p.addBackwardCompatableVersion(v);
        Vector<KeyValuePair> d = new Vector<>();
        for (int i = 0; i < pairs; i++) d.add(new KeyValuePair("key" + i, "value " + i));
        p.setAppData(d);
        check(api.n_register(p));
        return p;
    }

    /** Registers `n` plain components. */
    public static void populate(LedraAPI api, String prefix, int n) {
        for (int i = 0; i < n; i++) check(api.n_register(describe(new SoftwareFeature("uniq." + prefix + i), prefix + i)));
    }

    public static RegistryQuery query(String id) {
        return new RegistryQuery(id);
    }

    private static void check(int status) {
        if (status != 0) throw new IllegalStateException("registry status " + status);
    }
}
