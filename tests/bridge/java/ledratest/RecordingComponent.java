package ledratest;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/**
 * A component that records every setter call, in order, as "name=value",
 * so that tests can see which setters a write-back called and with what.
 */
public class RecordingComponent extends RegistryComponent {
    /** The calls so far. */
    public final List<String> calls = new ArrayList<>();

    /** @param uniqueName the unique name */
    public RecordingComponent(String uniqueName) { super(uniqueName); }

    /** @return the calls, one per line */
    public String log() { return String.join("\n", calls); }

    @Override public void setID(String v) { calls.add("setID=" + v); super.setID(v); }
    @Override public void setVersion(String v) { calls.add("setVersion=" + v); super.setVersion(v); }
    @Override public void setVendor(String v) { calls.add("setVendor=" + v); super.setVendor(v); }
    @Override public void setUniqueName(String v) { calls.add("setUniqueName=" + v); super.setUniqueName(v); }
    @Override public void setDisplayName(String v) { calls.add("setDisplayName=" + v); super.setDisplayName(v); }
    @Override public void setLocation(String v) { calls.add("setLocation=" + v); super.setLocation(v); }
    @Override public void setUninstaller(String v) { calls.add("setUninstaller=" + v); super.setUninstaller(v); }
    @Override public void setInstanceNumber(int v) { calls.add("setInstanceNumber=" + v); super.setInstanceNumber(v); }
    @Override public void setComponentType(int v) { calls.add("setComponentType=" + v); super.setComponentType(v); }
    @Override public void setParent(RegistryInstance v) { calls.add("setParent=" + v); super.setParent(v); }
    @Override public void setRequiredComponents(Vector<RegistryInstance> v) { calls.add("setRequiredComponents=" + v); super.setRequiredComponents(v); }
    @Override public void setDependentComponents(Vector<RegistryInstance> v) { calls.add("setDependentComponents=" + v); super.setDependentComponents(v); }
    @Override public void setChildren(Vector<RegistryInstance> v) { calls.add("setChildren=" + v); super.setChildren(v); }
    @Override public void addBackwardCompatableVersion(Vector<String> v) { calls.add("addBackwardCompatableVersion=" + v); super.addBackwardCompatableVersion(v); }
    @Override public void setAppData(Vector<KeyValuePair> v) { calls.add("setAppData=" + v); super.setAppData(v); }
}
