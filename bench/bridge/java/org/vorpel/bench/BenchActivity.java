package org.vorpel.bench;

import org.vorpel.player.VorpelActivity;

/** An activity whose operations do almost nothing, so that a benchmark measures the way to them. */
public class BenchActivity extends VorpelActivity {
    private int calls;

    public void HideSplash() { calls++; }
    public void LogEvent(String eventName) { calls += eventName.length(); }
    public void LogEvent(String eventName, String eventDataJson) { calls += eventName.length() + eventDataJson.length(); }
    public void PurchaseProduct(String productId, int productType) { calls += productType; }
    public void QueryProductDetails(String[] productIds, int[] productTypes) { calls += productIds.length + productTypes.length; }
    public int Calls() { return calls; }
}
