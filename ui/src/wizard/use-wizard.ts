// The onboarding wizard's state while it is shown: the setup status, the
// current step, the busy flag, one notice and one error, and the forms of the
// steps. The step lives in the backend, so a restart resumes where it was.
// Whatever way leads off a step (on, back, a pill, out) stores its edited
// form first; a form that cannot be stored keeps the wizard on its step.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { detectedLabelPrinter, withItemPrinter } from '../data/printer-choice';
import { sendcloudKeyArgs, sendcloudKeysProblem } from '../forms/form-logic';
import { useFieldChecks, type FieldChecks } from '../forms/NumberField';
import { errorText, invoke, listen, type Unlisten } from '../ipc';
import type { PrinterInfo, PrintSettings } from '../records';
import type { SenderAddress, SetupStatus, SignInLink } from '../settings/settings-records';
import type { DocumentSettings } from '../views/documents/document-records';
import { canSaveEbayConfig, DEFAULT_EBAY_ENV, ebayConfigProblem, ebayFormEdited, keysetInUse } from '../data/ebay-config';
import { clampStep, DEFAULT_RELAY_URL, ebayConfigArgs, inWizardWords, sameRecord, STEP, type EbayForm } from './wizard-logic';

/** An action of a step: resolves with the notice to show, if any. */
export type StepAction = () => Promise<string | null | void>;

export interface WizardState {
  status: SetupStatus | null;
  step: number;
  busy: boolean;
  notice: string | null;
  error: string | null;
  ebay: EbayForm;
  setEbay: (change: Partial<EbayForm>) => void;
  /** the environment stored when the wizard started (null before it is known) */
  storedEnv: string | null;
  /** whether the section with the environment and the own keyset is open */
  keysetOpen: boolean;
  setKeysetOpen: (open: boolean) => void;
  code: string | null;
  setCode: (code: string | null) => void;
  link: SignInLink | null;
  setLink: (link: SignInLink | null) => void;
  printers: string[];
  infos: PrinterInfo[];
  print: PrintSettings | null;
  setPrint: (print: PrintSettings) => void;
  /** the number fields of the shown step, asked before anything is stored */
  checks: FieldChecks;
  /** whether the shown step's numbers are usable; if not, their messages show and the bars are cleared */
  confirmFields: () => boolean;
  /** each stores its form; the form then shows what was stored */
  saveEbay: () => Promise<void>;
  savePrint: () => Promise<void>;
  saveKeys: () => Promise<void>;
  saveSender: () => Promise<void>;
  saveDocs: () => Promise<void>;
  publicKey: string;
  setPublicKey: (key: string) => void;
  secretKey: string;
  setSecretKey: (key: string) => void;
  sender: SenderAddress | null;
  setSender: (address: SenderAddress) => void;
  docs: DocumentSettings | null;
  setDocs: (settings: DocumentSettings) => void;
  /** runs a step's action: busy, the notice it yields, the status read again, or the error */
  act: (action: StepAction) => Promise<void>;
  /** to step n, once the shown step's edited form is stored */
  goTo: (n: number) => Promise<void>;
  /** "Weiter" (and Enter in a field) */
  next: () => Promise<void>;
  /** out of the wizard, once the shown step's edited form is stored */
  leave: (done: boolean) => Promise<void>;
  showNotice: (text: string) => void;
  showError: (text: string) => void;
}

const EMPTY_EBAY: EbayForm = { env: DEFAULT_EBAY_ENV, clientId: '', certId: '', ruName: '', relayUrl: '' };

export function useWizard(onFinished: () => void): WizardState {
  const [status, setStatus] = useState<SetupStatus | null>(null);
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setErrorText] = useState<string | null>(null);
  const [ebay, setEbayForm] = useState<EbayForm>(EMPTY_EBAY);
  const [storedEnv, setStoredEnv] = useState<string | null>(null);
  const [keysetOpen, setKeysetOpen] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [link, setLink] = useState<SignInLink | null>(null);
  const [printers, setPrinters] = useState<string[]>([]);
  const [infos, setInfos] = useState<PrinterInfo[]>([]);
  const [loadedPrint, setLoadedPrint] = useState<PrintSettings | null>(null);
  const [print, setPrint] = useState<PrintSettings | null>(null);
  const [publicKey, setPublicKey] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [sender, setSender] = useState<SenderAddress | null>(null);
  const [docs, setDocs] = useState<DocumentSettings | null>(null);
  const checks = useFieldChecks();
  const alive = useRef(true);
  // Opened again from the settings of a finished set-up: leaving "for later"
  // must not make it come back at every start.
  const finishedBefore = useRef(false);
  // What the backend holds of each form, to tell an edited one.
  const storedEbay = useRef<EbayForm | null>(null);
  const storedPrint = useRef<PrintSettings | null>(null);
  const storedPublicKey = useRef<string | null>(null);
  const storedSender = useRef<SenderAddress | null>(null);
  const storedDocs = useRef<DocumentSettings | null>(null);
  const stepRef = useRef(0);
  stepRef.current = step;
  // A second press while the step's form is being stored goes nowhere.
  const moving = useRef(false);

  // Every error the page shows also goes to the log.
  const showError = useCallback((given: string | null) => {
    if (!alive.current) return;
    const text = given && inWizardWords(given);
    setErrorText(text);
    // The two bars never contradict: a failure replaces an earlier success.
    if (text) setNotice(null);
    if (text) void invoke('log_frontend', { level: 'error', message: text });
  }, []);

  const refreshStatus = useCallback(async () => {
    const s = await invoke('setup_status');
    if (alive.current) setStatus(s);
  }, []);

  // Start: the status and the eBay form first (either failing ends the
  // start), then everything else at once; those loads fail quietly.
  useEffect(() => {
    alive.current = true;
    const when = <T>(p: Promise<T>, use: (v: T) => void, fallback?: () => void) =>
      p.then(
        (v) => alive.current && use(v),
        () => alive.current && fallback?.(),
      );
    void (async () => {
      try {
        const s = await invoke('setup_status');
        if (!alive.current) return;
        setStatus(s);
        finishedBefore.current = s.onboarding_done;
        setStep(clampStep(s.onboarding_step));
        const e = await invoke('ebay_get_status');
        if (!alive.current) return;
        const form: EbayForm = {
          env: e.env,
          clientId: e.client_id ?? '',
          certId: '',
          ruName: e.ru_name ?? '',
          relayUrl: e.relay_url ?? DEFAULT_RELAY_URL,
        };
        storedEbay.current = form;
        setEbayForm(form);
        setStoredEnv(e.env);
        // A developer's stored choice stays in view; a seller sees only the sign-in.
        setKeysetOpen(keysetInUse(e));
      } catch (err) {
        showError(errorText(err));
        return;
      }
      void when(invoke('list_printers'), setPrinters, () => setPrinters([]));
      void when(invoke('list_printer_infos'), setInfos, () => setInfos([]));
      void when(invoke('get_print_settings'), (p) => {
        storedPrint.current = p;
        setLoadedPrint(p);
        setPrint(p);
      });
      void when(invoke('sendcloud_get_status'), (s) => {
        storedPublicKey.current = s.public_key ?? '';
        setPublicKey(s.public_key ?? '');
      });
      void when(invoke('get_sender_address'), (a) => {
        storedSender.current = a;
        setSender(a);
      });
      void when(invoke('get_document_settings'), (d) => {
        storedDocs.current = d;
        setDocs(d);
      });
    })();
    return () => {
      alive.current = false;
    };
  }, [showError]);

  // One installed label printer and none stored: it is put into the form
  // (stored with "Speichern", or when the step is left).
  const storedItemPrinter = loadedPrint?.printer_item_label;
  useEffect(() => {
    if (storedItemPrinter !== '') return;
    const detected = detectedLabelPrinter(infos);
    if (detected) setPrint((p) => (p ? withItemPrinter(p, detected.name, infos) : p));
  }, [infos, storedItemPrinter]);

  // The saves run from the render whose form the seller sees.
  const saveEbay = async () => {
    await invoke('ebay_save_config', ebayConfigArgs(ebay));
    storedEbay.current = { ...ebay, certId: '' };
    if (alive.current) setEbayForm((f) => ({ ...f, certId: '' }));
  };
  const savePrint = async () => {
    if (!print) return;
    const saved = await invoke('save_print_settings', { settings: print });
    storedPrint.current = saved;
    if (alive.current) setPrint(saved);
  };
  const saveKeys = async () => {
    await invoke('sendcloud_save_keys', sendcloudKeyArgs(publicKey, secretKey));
    storedPublicKey.current = publicKey;
    if (alive.current) setSecretKey('');
  };
  const saveSender = async () => {
    if (!sender) return;
    const saved = await invoke('save_sender_address', { address: sender });
    storedSender.current = saved;
    if (alive.current) setSender(saved);
  };
  const saveDocs = async () => {
    if (!docs) return;
    const saved = await invoke('save_document_settings', { settings: docs });
    storedDocs.current = saved;
    if (alive.current) setDocs(saved);
  };

  /** What leaving the shown step must store first: nothing, a save, or why its form cannot be stored. */
  const pendingSave = (): { save: () => Promise<void> } | { problem: string } | null => {
    const edited = <T extends object>(copy: T | null, stored: T | null) => copy !== null && stored !== null && !sameRecord(copy, stored);
    switch (stepRef.current) {
      case STEP.ebay: {
        // Once connected the form is gone; what it held is not the seller's to lose.
        if (status?.ebay_connected || !storedEbay.current || !ebayFormEdited(ebay, storedEbay.current)) return null;
        const problem = ebayConfigProblem(ebay);
        if (problem) return { problem };
        // An emptied field alone stores nothing (an empty text keeps what is stored).
        return canSaveEbayConfig(ebay, storedEnv) ? { save: saveEbay } : null;
      }
      case STEP.printer:
        return edited(print, storedPrint.current) ? { save: savePrint } : null;
      case STEP.shipping: {
        const typed = secretKey.trim() !== '' || publicKey.trim() !== (storedPublicKey.current ?? '').trim();
        if (!typed) return null;
        const problem = sendcloudKeysProblem(publicKey, secretKey, status?.sendcloud_keys ?? false);
        return problem ? { problem } : { save: saveKeys };
      }
      case STEP.sender:
        return edited(sender, storedSender.current) ? { save: saveSender } : null;
      case STEP.documents:
        return edited(docs, storedDocs.current) ? { save: saveDocs } : null;
      default:
        return null;
    }
  };

  const confirmFields = () => {
    if (checks.confirm()) return true;
    setNotice(null);
    setErrorText(null);
    return false;
  };

  /** Stores the shown step's edited form; false (with the reason shown) when it could not be stored. */
  const saveStep = async (): Promise<boolean> => {
    const pending = pendingSave();
    if (!pending) return true;
    // The number fields first: their messages stand under them.
    if (!confirmFields()) return false;
    if ('problem' in pending) {
      showError(pending.problem);
      return false;
    }
    setBusy(true);
    setErrorText(null);
    try {
      await pending.save();
      return true;
    } catch (err) {
      showError(errorText(err));
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const act = useCallback(
    async (action: StepAction) => {
      setBusy(true);
      setErrorText(null);
      try {
        const text = await action();
        if (text && alive.current) setNotice(text);
        await refreshStatus();
      } catch (err) {
        showError(errorText(err));
      } finally {
        if (alive.current) setBusy(false);
      }
    },
    [refreshStatus, showError],
  );

  const moveTo = (n: number) => {
    const next = clampStep(n);
    setStep(next);
    setNotice(null);
    setErrorText(null);
    invoke('set_onboarding', { step: next }).then(
      (s) => alive.current && setStatus(s),
      () => {},
    );
  };

  const goTo = async (n: number) => {
    if (moving.current) return;
    moving.current = true;
    try {
      if (await saveStep()) moveTo(n);
    } finally {
      moving.current = false;
    }
  };

  const next = () => goTo(stepRef.current + 1);

  const leave = async (done: boolean) => {
    if (moving.current) return;
    moving.current = true;
    try {
      if (!(await saveStep())) return;
      await invoke('set_onboarding', { step: stepRef.current, done: done || finishedBefore.current });
    } catch (err) {
      showError(errorText(err));
      return;
    } finally {
      moving.current = false;
    }
    onFinished();
  };

  // The test label's tick: the queue says when it handed a label over.
  useEffect(() => {
    const sub = listen('print-status', () => {
      if (stepRef.current === STEP.printer) refreshStatus().catch(() => {});
    }).catch(() => null);
    return () => void sub.then((stop) => stop?.());
  }, [refreshStatus]);

  // A sign-in finished elsewhere (another device, through the relay) or failed.
  useEffect(() => {
    const subscriptions: Promise<Unlisten | null>[] = [
      listen('ebay-connected', () => {
        setLink(null);
        setCode(null);
        setErrorText(null);
        setNotice('eBay-Konto verbunden! Der Abgleich startet automatisch.');
        refreshStatus().catch(() => {});
      }),
      listen<string>('ebay-connect-failed', (e) => showError(errorText(e.payload))),
    ].map((p) => p.catch(() => null));
    return () => {
      for (const p of subscriptions) void p.then((stop) => stop?.());
    };
  }, [refreshStatus, showError]);

  const showNotice = useCallback((text: string) => {
    setErrorText(null);
    setNotice(text);
  }, []);

  const setEbay = useCallback((change: Partial<EbayForm>) => setEbayForm((f) => ({ ...f, ...change })), []);

  return {
    status,
    step,
    busy,
    notice,
    error,
    ebay,
    setEbay,
    storedEnv,
    keysetOpen,
    setKeysetOpen,
    code,
    setCode,
    link,
    setLink,
    printers,
    infos,
    print,
    setPrint,
    checks,
    confirmFields,
    saveEbay,
    savePrint,
    saveKeys,
    saveSender,
    saveDocs,
    publicKey,
    setPublicKey,
    secretKey,
    setSecretKey,
    sender,
    setSender,
    docs,
    setDocs,
    act,
    goTo,
    next,
    leave,
    showNotice,
    showError,
  };
}
