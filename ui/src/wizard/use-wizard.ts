// The onboarding wizard's state while it is shown: the setup status, the
// current step, the busy flag, one notice and one error, and the forms of the
// steps. The step lives in the backend, so a restart resumes where it was.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { detectedLabelPrinter, withItemPrinter } from '../data/printer-choice';
import { errorText, invoke, listen, type Unlisten } from '../ipc';
import type { PrinterInfo, PrintSettings } from '../records';
import type { SenderAddress, SetupStatus, SignInLink } from '../settings/settings-records';
import type { DocumentSettings } from '../views/documents/document-records';
import { DEFAULT_EBAY_ENV, keysetInUse } from '../data/ebay-config';
import {
  clampStep,
  DEFAULT_RELAY_URL,
  inWizardWords,
  PRINTER_STEP,
  samePrintSettings,
  type EbayForm,
} from './wizard-logic';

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
  /** stores the printer form's copy; the copy becomes what was stored */
  savePrint: () => Promise<void>;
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
  goTo: (n: number) => void;
  /** "Weiter": the printer form's unsaved choice is stored first, so it is not lost */
  next: () => Promise<void>;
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
  const alive = useRef(true);
  // Opened again from the settings of a finished set-up: leaving "for later"
  // must not make it come back at every start.
  const finishedBefore = useRef(false);
  // What the backend holds of the print settings, to tell an edited copy.
  const storedPrint = useRef<PrintSettings | null>(null);
  const printRef = useRef<PrintSettings | null>(null);
  printRef.current = print;
  const stepRef = useRef(0);
  stepRef.current = step;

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
        setEbayForm({
          env: e.env,
          clientId: e.client_id ?? '',
          certId: '',
          ruName: e.ru_name ?? '',
          relayUrl: e.relay_url ?? DEFAULT_RELAY_URL,
        });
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
      void when(invoke('sendcloud_get_status'), (s) => setPublicKey(s.public_key ?? ''));
      void when(invoke('get_sender_address'), setSender);
      void when(invoke('get_document_settings'), setDocs);
    })();
    return () => {
      alive.current = false;
    };
  }, [showError]);

  // One installed label printer and none stored: it is put into the form
  // (saved only with "Speichern").
  const storedItemPrinter = loadedPrint?.printer_item_label;
  useEffect(() => {
    if (storedItemPrinter !== '') return;
    const detected = detectedLabelPrinter(infos);
    if (detected) setPrint((p) => (p ? withItemPrinter(p, detected.name, infos) : p));
  }, [infos, storedItemPrinter]);

  const savePrint = useCallback(async () => {
    const copy = printRef.current;
    if (!copy) return;
    const saved = await invoke('save_print_settings', { settings: copy });
    storedPrint.current = saved;
    if (alive.current) setPrint(saved);
  }, []);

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

  const goTo = useCallback((n: number) => {
    const next = clampStep(n);
    setStep(next);
    setNotice(null);
    setErrorText(null);
    invoke('set_onboarding', { step: next }).then(
      (s) => alive.current && setStatus(s),
      () => {},
    );
  }, []);

  const next = useCallback(async () => {
    const copy = printRef.current;
    if (stepRef.current === PRINTER_STEP && copy && storedPrint.current && !samePrintSettings(copy, storedPrint.current)) {
      setBusy(true);
      setErrorText(null);
      try {
        await savePrint();
      } catch (err) {
        // The step stays, with what was chosen, and says why.
        showError(errorText(err));
        return;
      } finally {
        if (alive.current) setBusy(false);
      }
    }
    goTo(stepRef.current + 1);
  }, [goTo, savePrint, showError]);

  const leave = useCallback(
    async (done: boolean) => {
      try {
        await invoke('set_onboarding', { step: stepRef.current, done: done || finishedBefore.current });
      } catch (err) {
        showError(errorText(err));
        return;
      }
      onFinished();
    },
    [onFinished, showError],
  );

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
    savePrint,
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
