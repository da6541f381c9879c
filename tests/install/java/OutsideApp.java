import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareProduct;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.LinkedHashSet;
import java.util.Set;

/**
 * A program built outside the project against the installed ledra.jar:
 * registers, finds and unregisters one product under ROOT, then prints
 * where the bridge and the registry library were loaded from.
 */
public final class OutsideApp {
    private OutsideApp() {
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 1) {
            System.err.println("usage: OutsideApp ROOT");
            System.exit(2);
        }
        LedraAPI api = new LedraAPI();
        api.n_setAlternateRoot(args[0]);
        SoftwareProduct product = new SoftwareProduct("outside-app");
        product.setID("com.example.outside");
        product.setVersion("1.0");
        require(api.n_register(product) == 0 && product.getInstanceNumber() > 0,
                "registering: " + product);
        RegistryComponent found = api.n_get(new RegistryQuery("com.example.outside"));
        require(found != null && "outside-app".equals(found.getUniqueName())
                && found.getInstanceNumber() == product.getInstanceNumber(), "looking up: " + found);
        require(api.n_unregister(product) == 0, "unregistering " + product);
        require(api.n_get(new RegistryQuery("com.example.outside")) == null, "still registered");
        Set<String> loaded = new LinkedHashSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int at = line.indexOf('/');
            if (at >= 0 && (line.endsWith("/libLedraWrapper.so") || line.endsWith("/libvesk.so.1"))) {
                loaded.add(line.substring(at));
            }
        }
        for (String path : loaded) {
            System.out.println("loaded: " + path);
        }
        System.out.println("outside program: ok, instance " + product.getInstanceNumber());
    }

    private static void require(boolean condition, String what) {
        if (!condition) {
            System.err.println("OutsideApp: FAILED: " + what);
            System.exit(1);
        }
    }
}
